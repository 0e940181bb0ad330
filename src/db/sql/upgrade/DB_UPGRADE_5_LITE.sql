CREATE TABLE folder_config_new (
  folder INT,
  station INT NOT NULL,
  name VARCHAR NOT NULL,
  value VARCHAR
);
INSERT INTO folder_config_new (folder, station, name, value) SELECT folder, station, name, value FROM folder_config;
DROP TABLE folder_config;
ALTER TABLE folder_config_new RENAME TO folder_config
