DROP INDEX IF EXISTS item_attributes_item{IF MSSQL} ON item_attributes{FI};
CREATE INDEX item_attributes_itemname ON item_attributes (item, name);
CREATE INDEX item_attributes_namevalue ON item_attributes (name, value)
