ALTER TABLE items RENAME COLUMN artists TO artist;
ALTER TABLE items ADD updated TIMESTAMP;
ALTER TABLE items ADD storage INT;
ALTER TABLE items ADD filename VARCHAR;
UPDATE items SET storage = f.storage, filename = f.filename FROM item_filenames f WHERE f.item = items.idx;
DROP TABLE item_filenames;
DROP TABLE item_artists;
ALTER TABLE item_restrictions ADD not_before TIMESTAMP;
ALTER TABLE item_restrictions ADD not_after TIMESTAMP;
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist VARCHAR NOT NULL
)
