CREATE TABLE config_new (
  name VARCHAR PRIMARY KEY,
  value VARCHAR
);
INSERT INTO config_new (name, value) SELECT name, MAX(value) FROM config WHERE name IS NOT NULL GROUP BY name;
DROP TABLE config;
ALTER TABLE config_new RENAME TO config;
CREATE INDEX playlist_stationitemslot ON playlist (station, item, slot)
