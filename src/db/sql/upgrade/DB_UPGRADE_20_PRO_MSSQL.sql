EXEC sp_rename @objname='items.artists', @newname='artist', @objtype='COLUMN';
ALTER TABLE items ADD updated DATETIME;
ALTER TABLE items ADD storage INT;
ALTER TABLE items ADD filename NVARCHAR(4000);
UPDATE items SET storage = f.storage, filename = f.filename FROM items INNER JOIN item_filenames f ON f.item = items.idx;
DROP TABLE item_filenames;
DROP TABLE item_artists;
ALTER TABLE item_restrictions ADD not_before DATETIME;
ALTER TABLE item_restrictions ADD not_after DATETIME;
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist NVARCHAR(4000) NOT NULL
)
