CREATE TABLE item_restrictions (
  item INT NOT NULL,
  station INT NOT NULL,
  hours CHAR(168),
  PRIMARY KEY (item, station)
)
