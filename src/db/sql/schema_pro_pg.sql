CREATE TABLE config (
  name VARCHAR PRIMARY KEY,
  value VARCHAR
);
CREATE TABLE stations (
  idx SERIAL PRIMARY KEY,
  name VARCHAR NOT NULL
);
CREATE TABLE folders (
  idx SERIAL PRIMARY KEY,
  parent INT,
  name VARCHAR DEFAULT NULL,
  description TEXT
);
CREATE TABLE folder_config (
  folder INT NOT NULL,
  station INT,
  name VARCHAR NOT NULL,
  value VARCHAR
);
CREATE UNIQUE INDEX folder_config_key ON folder_config (folder, COALESCE(station, 0), name);
CREATE TABLE storages (
  idx SERIAL PRIMARY KEY,
  name VARCHAR,
  description VARCHAR,
  defaultLocation VARCHAR,
  importfolder VARCHAR
);
CREATE TABLE items (
  idx SERIAL PRIMARY KEY,
  externalid VARCHAR,
  title VARCHAR,
  artist VARCHAR,
  type VARCHAR,
  duration DOUBLE PRECISION,
  totalduration DOUBLE PRECISION DEFAULT NULL,
  fadeduration DOUBLE PRECISION,
  amplification DOUBLE PRECISION,
  pitch DOUBLE PRECISION,
  tempo DOUBLE PRECISION,
  comment TEXT,
  endtype VARCHAR,
  color VARCHAR,
  storage INT,
  filename VARCHAR,
  xmltype VARCHAR,
  xmldata TEXT,
  created TIMESTAMP,
  updated TIMESTAMP
);
CREATE TABLE item_folders (
  item INT NOT NULL,
  folder INT NOT NULL,
  PRIMARY KEY (item, folder)
);
CREATE TABLE item_attributes (
  item INT NOT NULL,
  name VARCHAR NOT NULL,
  value VARCHAR
);
CREATE TABLE item_cuemarkers (
  item INT NOT NULL,
  type VARCHAR NOT NULL,
  value DOUBLE PRECISION NOT NULL,
  PRIMARY KEY (item, type)
);
CREATE TABLE item_cuedata (
  item INT NOT NULL,
  class VARCHAR NOT NULL,
  xmldata TEXT NOT NULL
);
CREATE TABLE item_containercontent (
  item INT NOT NULL,
  pos INT NOT NULL,
  subitem INT,
  xmldata TEXT DEFAULT NULL,
  PRIMARY KEY (item, pos)
);
CREATE TABLE item_icons (
  item INT PRIMARY KEY,
  filename VARCHAR,
  data TEXT
);
CREATE TABLE item_restrictions (
  item INT NOT NULL,
  station INT NOT NULL,
  hours VARCHAR(168),
  not_before TIMESTAMP,
  not_after TIMESTAMP,
  PRIMARY KEY (item, station)
);
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist VARCHAR NOT NULL
);
CREATE TABLE playlist (
  station INT NOT NULL,
  subplaylist INT NOT NULL DEFAULT 0,
  slot TIMESTAMP,
  pos INT,
  starttime TIMESTAMP,
  item INT,
  duration DOUBLE PRECISION DEFAULT NULL,
  xmltype VARCHAR DEFAULT NULL,
  xmldata TEXT DEFAULT NULL,
  timing VARCHAR DEFAULT NULL,
  fixtime TIME DEFAULT NULL,
  metadata VARCHAR DEFAULT NULL,
  PRIMARY KEY (station, subplaylist, slot, pos)
);
CREATE TABLE playlist_attributes (
  station INT NOT NULL,
  slot TIMESTAMP NOT NULL,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (station, slot, name)
);
CREATE TABLE subplaylists (
  idx INT PRIMARY KEY,
  name VARCHAR,
  groupname VARCHAR,
  target_duration INT NOT NULL DEFAULT 3600
);
CREATE TABLE templates (
  idx SERIAL PRIMARY KEY,
  name VARCHAR,
  description VARCHAR,
  xmldata TEXT
);
CREATE TABLE template_assignment (
  station INT NOT NULL,
  subplaylist INT NOT NULL DEFAULT 0,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL,
  PRIMARY KEY (station, subplaylist, weekday, hour)
);
CREATE TABLE playlistlog (
  starttime TIMESTAMP NOT NULL,
  station INT,
  studio VARCHAR,
  item INT NOT NULL,
  uniqueid VARCHAR,
  duration DOUBLE PRECISION,
  info VARCHAR
);
INSERT INTO stations (name) VALUES ('Default')
