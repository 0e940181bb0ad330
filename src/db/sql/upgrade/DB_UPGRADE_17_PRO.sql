ALTER TABLE playlist ADD category INT NOT NULL DEFAULT 0;
ALTER TABLE playlist ADD starttime {IIF (PG, TIMESTAMP, DATETIME)};
ALTER TABLE playlist ADD timing {IIF (MSSQL, NVARCHAR(32), VARCHAR)} DEFAULT NULL;
ALTER TABLE playlist ADD fixtime {IIF (PG, TIME, DATETIME)} DEFAULT NULL;
ALTER TABLE playlist ADD metadata {IIF (MSSQL, NVARCHAR(MAX), VARCHAR)} DEFAULT NULL;
{IF PG}ALTER TABLE playlist DROP CONSTRAINT playlist_pkey{FI}{IF MSSQL}DECLARE @pk NVARCHAR(255) = (SELECT name FROM sys.key_constraints WHERE parent_object_id = OBJECT_ID('playlist') AND type = 'PK') EXEC('ALTER TABLE playlist DROP CONSTRAINT ' + @pk){FI};
ALTER TABLE playlist ADD PRIMARY KEY (station, category, slot, pos);
ALTER TABLE template_assignment ADD category INT NOT NULL DEFAULT 0;
{IF PG}ALTER TABLE template_assignment DROP CONSTRAINT template_assignment_pkey{FI}{IF MSSQL}DECLARE @pk NVARCHAR(255) = (SELECT name FROM sys.key_constraints WHERE parent_object_id = OBJECT_ID('template_assignment') AND type = 'PK') EXEC('ALTER TABLE template_assignment DROP CONSTRAINT ' + @pk){FI};
ALTER TABLE template_assignment ADD PRIMARY KEY (station, category, weekday, hour);
ALTER TABLE templates ADD xmldata {IIF (MSSQL, NVARCHAR(MAX), TEXT)};
DROP TABLE template_items;
DROP TABLE template_item_attributes;
CREATE TABLE playlist_categories (
  idx INT PRIMARY KEY,
  name {IIF (MSSQL, NVARCHAR(255), VARCHAR)},
  groupname {IIF (MSSQL, NVARCHAR(255), VARCHAR)},
  target_duration INT NOT NULL DEFAULT 3600
);
ALTER TABLE playlistlog ADD studio {IIF (MSSQL, NVARCHAR(255), VARCHAR)};
CREATE TABLE item_attributes_new (
  item INT NOT NULL,
  name {IIF (MSSQL, NVARCHAR(255), VARCHAR)} NOT NULL,
  value {IIF (MSSQL, NVARCHAR(4000), VARCHAR)}
);
INSERT INTO item_attributes_new (item, name, value) SELECT DISTINCT item, name, value FROM item_attributes;
DROP TABLE item_attributes;
{IF PG}ALTER TABLE item_attributes_new RENAME TO item_attributes{FI}{IF MSSQL}EXEC sp_rename 'item_attributes_new', 'item_attributes'{FI};
CREATE INDEX item_attributes_itemname ON item_attributes (item, name);
CREATE INDEX item_attributes_namevalue ON item_attributes (name, value);
CREATE TABLE item_folders_new (
  item INT NOT NULL,
  folder INT NOT NULL,
  PRIMARY KEY (item, folder)
);
INSERT INTO item_folders_new (item, folder) SELECT DISTINCT item, folder FROM item_folders;
DROP TABLE item_folders;
{IF PG}ALTER TABLE item_folders_new RENAME TO item_folders{FI}{IF MSSQL}EXEC sp_rename 'item_folders_new', 'item_folders'{FI};
{IF PG}ALTER TABLE item_folders RENAME CONSTRAINT item_folders_new_pkey TO item_folders_pkey{FI}{IF MSSQL}SELECT 1{FI};
ALTER TABLE folders DROP COLUMN station;
DELETE FROM folder_config WHERE folder IS NULL;
{IF PG}ALTER TABLE folder_config ALTER COLUMN folder SET NOT NULL{FI}{IF MSSQL}ALTER TABLE folder_config ALTER COLUMN folder INT NOT NULL{FI};
{IF PG}ALTER TABLE folder_config ALTER COLUMN station DROP NOT NULL{FI}{IF MSSQL}ALTER TABLE folder_config ALTER COLUMN station INT NULL{FI};
{IF PG}CREATE UNIQUE INDEX folder_config_key ON folder_config (folder, COALESCE(station, 0), name){FI}{IF MSSQL}ALTER TABLE folder_config ADD CONSTRAINT folder_config_key UNIQUE (folder, station, name){FI};
DROP TABLE artists;
DROP TABLE sequences
