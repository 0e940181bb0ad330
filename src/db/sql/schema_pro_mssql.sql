CREATE TABLE config (
  name NVARCHAR(255) PRIMARY KEY,
  value NVARCHAR(MAX)
);
CREATE TABLE stations (
  idx INT PRIMARY KEY IDENTITY,
  name NVARCHAR(255) NOT NULL
);
CREATE TABLE folders (
  idx INT PRIMARY KEY IDENTITY,
  parent INT,
  name NVARCHAR(255) DEFAULT NULL,
  description NVARCHAR(MAX)
);
CREATE TABLE folder_config (
  folder INT NOT NULL,
  station INT,
  name NVARCHAR(255) NOT NULL,
  value NVARCHAR(4000),
  CONSTRAINT folder_config_key UNIQUE (folder, station, name)
);
CREATE TABLE storages (
  idx INT PRIMARY KEY IDENTITY,
  name NVARCHAR(255),
  description NVARCHAR(4000),
  defaultLocation NVARCHAR(4000),
  importfolder NVARCHAR(4000)
);
CREATE TABLE items (
  idx INT PRIMARY KEY IDENTITY,
  externalid NVARCHAR(255),
  title NVARCHAR(255),
  artist NVARCHAR(4000),
  type NVARCHAR(32),
  duration FLOAT,
  totalduration FLOAT DEFAULT NULL,
  fadeduration FLOAT,
  amplification FLOAT,
  pitch FLOAT,
  tempo FLOAT,
  comment NVARCHAR(MAX),
  endtype NVARCHAR(32),
  color CHAR(7),
  storage INT,
  filename NVARCHAR(4000),
  xmltype NVARCHAR(32),
  xmldata NVARCHAR(MAX),
  created DATETIME,
  updated DATETIME
);
CREATE TABLE item_folders (
  item INT NOT NULL,
  folder INT NOT NULL,
  PRIMARY KEY (item, folder)
);
CREATE TABLE item_attributes (
  item INT NOT NULL,
  name NVARCHAR(255) NOT NULL,
  value NVARCHAR(4000)
);
CREATE TABLE item_cuemarkers (
  item INT NOT NULL,
  type NVARCHAR(32) NOT NULL,
  value FLOAT NOT NULL,
  PRIMARY KEY (item, type)
);
CREATE TABLE item_cuedata (
  item INT NOT NULL,
  class NVARCHAR(255) NOT NULL,
  xmldata NVARCHAR(MAX) NOT NULL
);
CREATE TABLE item_containercontent (
  item INT NOT NULL,
  pos INT NOT NULL,
  subitem INT,
  xmldata NVARCHAR(MAX) DEFAULT NULL,
  PRIMARY KEY (item, pos)
);
CREATE TABLE item_icons (
  item INT PRIMARY KEY,
  filename NVARCHAR(448),
  data NVARCHAR(MAX)
);
CREATE TABLE item_restrictions (
  item INT NOT NULL,
  station INT NOT NULL,
  hours NVARCHAR(168),
  not_before DATETIME,
  not_after DATETIME,
  PRIMARY KEY (item, station)
);
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist NVARCHAR(4000) NOT NULL
);
CREATE TABLE playlist (
  station INT NOT NULL,
  subplaylist INT NOT NULL DEFAULT 0,
  slot DATETIME NOT NULL,
  pos INT NOT NULL,
  starttime DATETIME,
  item INT,
  duration FLOAT DEFAULT NULL,
  xmltype NVARCHAR(255) DEFAULT NULL,
  xmldata NVARCHAR(MAX) DEFAULT NULL,
  timing NVARCHAR(32) DEFAULT NULL,
  fixtime DATETIME DEFAULT NULL,
  metadata NVARCHAR(MAX) DEFAULT NULL,
  PRIMARY KEY (station, subplaylist, slot, pos)
);
CREATE TABLE playlist_attributes (
  station INT NOT NULL,
  slot DATETIME NOT NULL,
  name NVARCHAR(255) NOT NULL,
  value NVARCHAR(4000),
  PRIMARY KEY (station, slot, name)
);
CREATE TABLE subplaylists (
  idx INT PRIMARY KEY,
  name NVARCHAR(255),
  groupname NVARCHAR(255),
  target_duration INT NOT NULL DEFAULT 3600
);
CREATE TABLE templates (
  idx INT PRIMARY KEY IDENTITY,
  name NVARCHAR(255),
  description NVARCHAR(4000),
  xmldata NVARCHAR(MAX)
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
  starttime DATETIME NOT NULL,
  station INT,
  studio NVARCHAR(255),
  item INT NOT NULL,
  uniqueid NVARCHAR(255),
  duration FLOAT,
  info NVARCHAR(4000)
);
INSERT INTO stations (name) VALUES ('Default')
