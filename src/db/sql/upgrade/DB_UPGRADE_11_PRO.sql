DELETE FROM config WHERE name IS NULL;
{IF PG}ALTER TABLE config ALTER COLUMN name SET NOT NULL{FI}{IF MSSQL}ALTER TABLE config ALTER COLUMN name NVARCHAR(255) NOT NULL{FI};
ALTER TABLE config ADD PRIMARY KEY (name);
CREATE INDEX playlist_stationitemslot ON playlist (station, item, slot)
