ALTER TABLE items ADD externalid {IIF (MSSQL, NVARCHAR(255), VARCHAR)};
CREATE INDEX items_externalid ON items (externalid)
