ALTER TABLE items ADD artists VARCHAR;
UPDATE items SET artists = (SELECT v.artists FROM items_view v WHERE v.idx = items.idx);
DROP VIEW items_view
