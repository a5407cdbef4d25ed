CREATE TABLE t (id integer, v text);
INSERT INTO t VALUES (1, substr(replace(hex(zeroblob(150)), '0', 'ab'), 1, 300));
INSERT INTO t VALUES (2, substr(replace(hex(zeroblob(127)), '0', 'x'), 1, 252) || '&tail');
INSERT INTO t VALUES (3, substr(replace(hex(zeroblob(127)), '0', 'x'), 1, 253) || 'é');
