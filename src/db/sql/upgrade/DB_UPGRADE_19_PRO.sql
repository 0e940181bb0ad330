CREATE TABLE item_icons (
  item INT PRIMARY KEY,
  filename {IIF (MSSQL, NVARCHAR(448), VARCHAR)},
  data {IIF (MSSQL, NVARCHAR(MAX), TEXT)}
);
INSERT INTO item_icons (item, filename, data)
  SELECT idx, iconfilename, icondata FROM items WHERE iconfilename IS NOT NULL OR icondata IS NOT NULL;
ALTER TABLE items DROP COLUMN iconfilename;
ALTER TABLE items DROP COLUMN icondata;
{IF PG}ALTER TABLE playlist_categories RENAME TO subplaylists{FI}{IF MSSQL}EXEC sp_rename 'playlist_categories', 'subplaylists'{FI};
{IF PG}ALTER TABLE playlist RENAME COLUMN category TO subplaylist{FI}{IF MSSQL}EXEC sp_rename @objname='playlist.category', @newname='subplaylist', @objtype='COLUMN'{FI};
{IF PG}ALTER TABLE template_assignment RENAME COLUMN category TO subplaylist{FI}{IF MSSQL}EXEC sp_rename @objname='template_assignment.category', @newname='subplaylist', @objtype='COLUMN'{FI}
