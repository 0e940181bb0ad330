CREATE TABLE playlist_attributes (
  station INT NOT NULL,
  slot {IIF (PG, TIMESTAMP, DATETIME)} NOT NULL,
  name {IIF (MSSQL, NVARCHAR(255), VARCHAR)} NOT NULL,
  value {IIF (MSSQL, NVARCHAR(4000), VARCHAR)},
  PRIMARY KEY (station, slot, name)
);
CREATE TABLE item_containercontent (
  item INT NOT NULL,
  pos INT NOT NULL,
  subitem INT,
  xmldata {IIF (MSSQL, NVARCHAR(MAX), TEXT)} DEFAULT NULL,
  PRIMARY KEY (item, pos)
);
CREATE INDEX item_containercontent_subitem ON item_containercontent (subitem)
