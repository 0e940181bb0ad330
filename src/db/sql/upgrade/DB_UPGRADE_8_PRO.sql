ALTER TABLE items ADD artists {IIF (MSSQL, NVARCHAR(4000), VARCHAR)};
UPDATE items SET artists = (SELECT v.artists FROM items_view v WHERE v.idx = items.idx);
DROP VIEW items_view;
{IF PG}DROP AGGREGATE artist_concat(text){FI}{IF MSSQL}SELECT 1{FI};
{IF PG}DROP FUNCTION artist_join(text, text){FI}{IF MSSQL}SELECT 1{FI}
