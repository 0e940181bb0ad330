CREATE TABLE config (
  name VARCHAR PRIMARY KEY,
  value VARCHAR
);
CREATE TABLE stations (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR NOT NULL
);
CREATE TABLE folders (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INT,
  name VARCHAR DEFAULT NULL,
  description TEXT
);
CREATE TABLE folder_config (
  folder INT NOT NULL,
  station INT,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);
CREATE TABLE storages (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR,
  description VARCHAR,
  defaultLocation VARCHAR,
  importfolder VARCHAR
);
CREATE TABLE items (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  externalid VARCHAR,
  title VARCHAR,
  artist VARCHAR,
  type VARCHAR,
  duration REAL,
  totalduration REAL DEFAULT NULL,
  fadeduration REAL,
  amplification REAL,
  pitch REAL,
  tempo REAL,
  comment TEXT,
  endtype VARCHAR,
  color VARCHAR,
  storage INT,
  filename VARCHAR,
  xmltype VARCHAR,
  xmldata TEXT,
  created TIMESTAMP,
  updated TIMESTAMP,
  title_key BLOB,
  artist_key BLOB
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
  value REAL NOT NULL,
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
  hours CHAR(168),
  not_before DATETIME,
  not_after DATETIME,
  PRIMARY KEY (item, station)
);
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist VARCHAR NOT NULL
);
CREATE TABLE playlist (
  station INT NOT NULL,
  subplaylist INT NOT NULL DEFAULT 0,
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
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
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
  duration FLOAT,
  info VARCHAR
);
INSERT INTO stations (name) VALUES ('Default')
