ALTER TABLE template_items ADD itemtype {IIF (MSSQL, NVARCHAR(32), VARCHAR)};
ALTER TABLE template_items ADD optional INT;
CREATE TABLE template_item_attributes (
  template INT NOT NULL,
  pos INT NOT NULL,
  name {IIF (MSSQL, NVARCHAR(255), VARCHAR)} NOT NULL,
  value {IIF (MSSQL, NVARCHAR(4000), VARCHAR)}
)
