CREATE TABLE item_folders_new (
  item INT NOT NULL,
  station INT NOT NULL,
  folder INT NOT NULL,
  PRIMARY KEY (item, station, folder)
);
INSERT INTO item_folders_new (item, station, folder) SELECT DISTINCT item, station, folder FROM item_folders;
DROP TABLE item_folders;
{IF PG}ALTER TABLE item_folders_new RENAME TO item_folders{FI}{IF MSSQL}EXEC sp_rename 'item_folders_new', 'item_folders'{FI};
{IF PG}ALTER TABLE item_folders RENAME CONSTRAINT item_folders_new_pkey TO item_folders_pkey{FI}{IF MSSQL}SELECT 1{FI}
