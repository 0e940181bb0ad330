CREATE TABLE item_icons (
  item INT PRIMARY KEY,
  filename VARCHAR,
  data TEXT
);
INSERT INTO item_icons (item, filename, data)
  SELECT idx, iconfilename, icondata FROM items WHERE iconfilename IS NOT NULL OR icondata IS NOT NULL;
ALTER TABLE items DROP COLUMN iconfilename;
ALTER TABLE items DROP COLUMN icondata;
ALTER TABLE playlist_categories RENAME TO subplaylists;
ALTER TABLE playlist RENAME COLUMN category TO subplaylist;
ALTER TABLE template_assignment RENAME COLUMN category TO subplaylist
