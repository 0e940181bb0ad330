CREATE TABLE items_new (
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
  updated TIMESTAMP
);
INSERT INTO items_new (idx, externalid, title, artist, type, duration, totalduration, fadeduration, amplification,
    pitch, tempo, comment, endtype, color, storage, filename, xmltype, xmldata, created)
  SELECT i.idx, i.externalid, i.title, i.artists, i.type, i.duration, i.totalDuration, i.fadeduration,
    i.amplification, i.pitch, i.tempo, i.comment, i.endtype, i.color, f.storage, f.filename, i.xmltype, i.xmldata,
    i.created
  FROM items i LEFT JOIN item_filenames f ON f.item = i.idx;
DROP TABLE items;
ALTER TABLE items_new RENAME TO items;
CREATE INDEX items_externalid ON items (externalid);
DROP TABLE item_filenames;
DROP TABLE item_artists;
ALTER TABLE item_restrictions ADD not_before DATETIME;
ALTER TABLE item_restrictions ADD not_after DATETIME;
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist VARCHAR NOT NULL
)
