CREATE TABLE playlistlog (
  starttime {IIF (PG, TIMESTAMP, DATETIME)} NOT NULL,
  station INT,
  item INT NOT NULL,
  uniqueid {IIF (MSSQL, NVARCHAR(255), VARCHAR)},
  duration FLOAT,
  info {IIF (MSSQL, NVARCHAR(4000), VARCHAR)}
);
CREATE INDEX playlistlog_station ON playlistlog (station);
CREATE INDEX playlistlog_item ON playlistlog (item)
