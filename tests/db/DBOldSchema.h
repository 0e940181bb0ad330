// A filled database of schema version 4, shared by the upgrade tests.
#pragma once

namespace tessaron::test {

// The layout of schema version 4 on SQLite and PostgreSQL: artists in their
// own table joined by a view, file names apart, stations on folders, folder
// items and attributes, and the template items as rows.
inline constexpr const char* kSchema4 = R"sql(
CREATE TABLE config (name VARCHAR, value VARCHAR);
CREATE TABLE stations (idx {IIF (PG, SERIAL PRIMARY KEY, INTEGER PRIMARY KEY AUTOINCREMENT)}, name VARCHAR NOT NULL);
CREATE TABLE folders (idx {IIF (PG, SERIAL PRIMARY KEY, INTEGER PRIMARY KEY AUTOINCREMENT)}, station INT, parent INT,
  name VARCHAR DEFAULT NULL, description TEXT);
CREATE TABLE folder_config (folder INT NOT NULL, station INT NOT NULL, name VARCHAR NOT NULL, value VARCHAR);
CREATE TABLE storages (idx {IIF (PG, SERIAL PRIMARY KEY, INTEGER PRIMARY KEY AUTOINCREMENT)}, name VARCHAR,
  description VARCHAR, defaultLocation VARCHAR);
CREATE TABLE artists (idx {IIF (PG, SERIAL PRIMARY KEY, INTEGER PRIMARY KEY AUTOINCREMENT)}, name VARCHAR);
CREATE TABLE sequences (name VARCHAR NOT NULL PRIMARY KEY, value INT);
CREATE TABLE items (idx {IIF (PG, SERIAL PRIMARY KEY, INTEGER PRIMARY KEY AUTOINCREMENT)}, title VARCHAR,
  duration REAL, xmltype VARCHAR, xmldata TEXT, created {IIF (PG, TIMESTAMP, DATETIME)});
CREATE TABLE item_artists (item INT NOT NULL, pos INT NOT NULL, artist VARCHAR, PRIMARY KEY (item, pos));
{IF PG}CREATE FUNCTION artist_join(text, text) RETURNS text AS 'SELECT CASE WHEN $1 IS NULL THEN $2 ELSE $1 || ''/'' || $2 END' LANGUAGE SQL IMMUTABLE{FI}{IF SQLite}SELECT 1{FI};
{IF PG}CREATE AGGREGATE artist_concat (text) (SFUNC = artist_join, STYPE = text){FI}{IF SQLite}SELECT 1{FI};
{IF PG}CREATE VIEW items_view AS SELECT i.idx, i.title, (SELECT artist_concat(s.artist) FROM (SELECT a.artist FROM item_artists a WHERE a.item = i.idx ORDER BY a.pos) s) AS artists FROM items i{FI}{IF SQLite}CREATE VIEW items_view AS SELECT i.idx, i.title, (SELECT group_concat(s.artist, '/') FROM (SELECT a.artist FROM item_artists a WHERE a.item = i.idx ORDER BY a.pos) s) AS artists FROM items i{FI};
CREATE TABLE item_filenames (item INT NOT NULL PRIMARY KEY, storage INT, filename VARCHAR);
CREATE TABLE item_folders (item INT NOT NULL, station INT NOT NULL, folder INT NOT NULL);
CREATE TABLE item_attributes (item INT NOT NULL, station INT, name VARCHAR NOT NULL, value VARCHAR);
CREATE INDEX item_attributes_item ON item_attributes (item);
CREATE TABLE playlist (station INT NOT NULL, slot {IIF (PG, TIMESTAMP, DATETIME)} NOT NULL, pos INT NOT NULL, item INT,
  duration REAL, xmltype VARCHAR, xmldata TEXT, PRIMARY KEY (station, slot, pos));
CREATE TABLE templates (idx {IIF (PG, SERIAL PRIMARY KEY, INTEGER PRIMARY KEY AUTOINCREMENT)}, name VARCHAR,
  description VARCHAR);
CREATE TABLE template_items (template INT NOT NULL, pos INT NOT NULL, class VARCHAR, folder INT, item INT, fixed INT,
  PRIMARY KEY (template, pos));
CREATE TABLE template_assignment (station INT NOT NULL, weekday INT NOT NULL, hour INT NOT NULL, template INT NOT NULL,
  PRIMARY KEY (station, weekday, hour));
INSERT INTO stations (name) VALUES ('Default');
INSERT INTO config (name, value) VALUES ('dbid', '0123456789ABCDEF0123456789ABCDEF');
INSERT INTO config (name, value) VALUES ('schemaversion', '4');
INSERT INTO storages (name, description, defaultLocation) VALUES ('Music', 'Main', '/srv/music');
INSERT INTO items (title, duration, xmltype) VALUES ('Blue Monday', 200, 'File');
INSERT INTO items (title, duration, xmltype) VALUES ('Station ID', 5, 'File');
INSERT INTO item_artists (item, pos, artist) VALUES (1, 0, 'New Order');
INSERT INTO item_artists (item, pos, artist) VALUES (1, 1, 'Guest');
INSERT INTO item_artists (item, pos, artist) VALUES (2, 0, 'Station');
INSERT INTO item_filenames (item, storage, filename) VALUES (1, 1, 'n/new order - blue monday.mp3');
INSERT INTO artists (name) VALUES ('New Order');
INSERT INTO sequences (name, value) VALUES ('items', 2);
INSERT INTO folders (station, parent, name) VALUES (1, NULL, 'Rock');
INSERT INTO folders (station, parent, name) VALUES (1, 1, 'Eighties');
INSERT INTO folder_config (folder, station, name, value) VALUES (2, 1, 'Color', 'red');
INSERT INTO item_folders (item, station, folder) VALUES (1, 1, 2);
INSERT INTO item_folders (item, station, folder) VALUES (1, 1, 2);
INSERT INTO item_folders (item, station, folder) VALUES (2, 1, 1);
INSERT INTO item_attributes (item, station, name, value) VALUES (1, 1, 'Genre', 'Pop');
INSERT INTO item_attributes (item, station, name, value) VALUES (1, 2, 'Genre', 'Pop');
INSERT INTO item_attributes (item, station, name, value) VALUES (1, 1, 'Mood', 'Dark');
INSERT INTO templates (name, description) VALUES ('Morning', 'Drive time');
INSERT INTO template_items (template, pos, class, folder, item, fixed) VALUES (1, 0, 'Random', 2, NULL, 1);
INSERT INTO template_items (template, pos, class, folder, item, fixed) VALUES (1, 1, 'Specific', NULL, 1, 0);
INSERT INTO template_assignment (station, weekday, hour, template) VALUES (1, 0, 10, 1)
)sql";

}  // namespace tessaron::test
