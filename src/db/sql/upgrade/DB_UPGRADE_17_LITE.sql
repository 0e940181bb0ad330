CREATE TABLE playlist_new (
  station INT NOT NULL,
  category INT NOT NULL DEFAULT 0,
  slot DATETIME,
  pos INT,
  starttime DATETIME,
  item INT,
  duration REAL DEFAULT NULL,
  xmltype VARCHAR DEFAULT NULL,
  xmldata TEXT DEFAULT NULL,
  timing VARCHAR DEFAULT NULL,
  fixtime TIME DEFAULT NULL,
  metadata VARCHAR DEFAULT NULL,
  PRIMARY KEY (station, category, slot, pos)
);
INSERT INTO playlist_new (station, category, slot, pos, item, duration, xmltype, xmldata)
  SELECT station, 0, slot, pos, item, duration, xmltype, xmldata FROM playlist;
DROP TABLE playlist;
ALTER TABLE playlist_new RENAME TO playlist;
CREATE INDEX playlist_stationitemslot ON playlist (station, item, slot);
CREATE TABLE template_assignment_new (
  station INT NOT NULL,
  category INT NOT NULL DEFAULT 0,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL,
  PRIMARY KEY (station, category, weekday, hour)
);
INSERT INTO template_assignment_new (station, category, weekday, hour, template)
  SELECT station, 0, weekday, hour, template FROM template_assignment;
DROP TABLE template_assignment;
ALTER TABLE template_assignment_new RENAME TO template_assignment;
ALTER TABLE templates ADD xmldata TEXT;
DROP TABLE template_items;
DROP TABLE template_item_attributes;
CREATE TABLE playlist_categories (
  idx INT PRIMARY KEY,
  name VARCHAR,
  groupname VARCHAR,
  target_duration INT NOT NULL DEFAULT 3600
);
ALTER TABLE playlistlog ADD studio VARCHAR;
CREATE TABLE item_attributes_new (
  item INT NOT NULL,
  name VARCHAR NOT NULL,
  value VARCHAR
);
INSERT INTO item_attributes_new (item, name, value) SELECT DISTINCT item, name, value FROM item_attributes;
DROP TABLE item_attributes;
ALTER TABLE item_attributes_new RENAME TO item_attributes;
CREATE INDEX item_attributes_itemname ON item_attributes (item, name);
CREATE INDEX item_attributes_namevalue ON item_attributes (name, value);
CREATE TABLE item_folders_new (
  item INT NOT NULL,
  folder INT NOT NULL,
  PRIMARY KEY (item, folder)
);
INSERT INTO item_folders_new (item, folder) SELECT DISTINCT item, folder FROM item_folders;
DROP TABLE item_folders;
ALTER TABLE item_folders_new RENAME TO item_folders;
ALTER TABLE folders DROP COLUMN station;
CREATE TABLE folder_config_new (
  folder INT NOT NULL,
  station INT,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);
INSERT INTO folder_config_new (folder, station, name, value)
  SELECT folder, station, name, value FROM folder_config WHERE folder IS NOT NULL;
DROP TABLE folder_config;
ALTER TABLE folder_config_new RENAME TO folder_config;
DROP TABLE artists;
DROP TABLE sequences
