CREATE TABLE item_folders_new (
  item INT NOT NULL,
  station INT NOT NULL,
  folder INT NOT NULL,
  PRIMARY KEY (item, station, folder)
);
INSERT INTO item_folders_new (item, station, folder) SELECT DISTINCT item, station, folder FROM item_folders;
DROP TABLE item_folders;
ALTER TABLE item_folders_new RENAME TO item_folders
