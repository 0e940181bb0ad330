CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}items_externalid ON items (externalid);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}items_artist ON items (artist);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}items_title ON items (title);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}items_storagefilename ON items (storage, filename);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}item_folders_folder ON item_folders (folder);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}item_attributes_itemname ON item_attributes (item, name);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}item_attributes_namevalue ON item_attributes (name, value);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}item_containercontent_subitem ON item_containercontent (subitem);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}artistgroups_idx ON artistgroups (idx);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}playlist_stationitemslot ON playlist (station, item, slot);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}playlistlog_station ON playlistlog (station);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}playlistlog_item ON playlistlog (item);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}item_restrictions_not_before ON item_restrictions (not_before);
CREATE INDEX {IF SQLite}IF NOT EXISTS {FI}{IF PG}IF NOT EXISTS {FI}item_restrictions_not_after ON item_restrictions (not_after);
{IF SQLite}CREATE VIRTUAL TABLE IF NOT EXISTS items_search USING fts5(artist, title, content='items', content_rowid='idx', tokenize='trigram', detail=none, columnsize=0){FI}{IF PG}CREATE EXTENSION IF NOT EXISTS pg_trgm{FI}{IF MSSQL}SELECT 1{FI};
{IF SQLite}CREATE TRIGGER IF NOT EXISTS items_search_insert AFTER INSERT ON items BEGIN INSERT INTO items_search (rowid, artist, title) VALUES (new.idx, new.artist, new.title); END{FI}{IF PG}CREATE INDEX IF NOT EXISTS items_artist_trgm ON items USING gin (artist gin_trgm_ops){FI}{IF MSSQL}SELECT 1{FI};
{IF SQLite}CREATE TRIGGER IF NOT EXISTS items_search_delete AFTER DELETE ON items BEGIN INSERT INTO items_search (items_search, rowid, artist, title) VALUES ('delete', old.idx, old.artist, old.title); END{FI}{IF PG}CREATE INDEX IF NOT EXISTS items_title_trgm ON items USING gin (title gin_trgm_ops){FI}{IF MSSQL}SELECT 1{FI};
{IF SQLite}CREATE TRIGGER IF NOT EXISTS items_search_update AFTER UPDATE OF artist, title ON items BEGIN INSERT INTO items_search (items_search, rowid, artist, title) VALUES ('delete', old.idx, old.artist, old.title); INSERT INTO items_search (rowid, artist, title) VALUES (new.idx, new.artist, new.title); END{FI}{IF PG}SELECT 1{FI}{IF MSSQL}SELECT 1{FI};
{IF SQLite}INSERT INTO items_search (items_search) VALUES ('rebuild'){FI}{IF PG}SELECT 1{FI}{IF MSSQL}SELECT 1{FI}
