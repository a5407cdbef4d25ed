CREATE TABLE t (
  id integer NOT NULL,
  "name<&>" varchar(20),
  "it's ""Größe""" text,
  amount real,
  price numeric(10,2),
  flag boolean,
  day date,
  at_time time,
  stamp datetime,
  picture blob
);
INSERT INTO t VALUES (1, 'Smith & Sons <Ltd>', 'He said "no"', 1.5, 12.30, 1, '2024-02-29', '09:05:07', '2024-02-29 00:00:00', x'00FF41');
INSERT INTO t VALUES (2, 'a,b;c', 'line one' || char(13, 10) || 'line two', -0.25, 0, 0, '1999-12-31', '23:59:59', '2024-02-29 13:45:30.123', NULL);
INSERT INTO t VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO t VALUES (4, '   ', '  tab' || char(9) || 'here  ', 1000000, 5.5, NULL, '2000-01-01', '00:00:00', '2000-01-01 00:00:00.001', x'');
INSERT INTO t VALUES (5, 'Zoë', 'žluťoučký kůň éé', 2.75, 7.25, 1, NULL, NULL, NULL, NULL);
INSERT INTO t VALUES (6, 'lone' || char(10) || 'lf', '"', 3, 1, 0, NULL, NULL, NULL, NULL);
