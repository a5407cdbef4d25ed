CREATE TABLE sales (region varchar(10), year integer, amount numeric(8,2), note blob);
INSERT INTO sales VALUES ('North', 2008, 5, NULL);
INSERT INTO sales VALUES ('South', 2008, 7, NULL);
INSERT INTO sales VALUES ('North', 2009, 6, NULL);
INSERT INTO sales VALUES ('north', 2008, 9, NULL);
INSERT INTO sales VALUES ('West, "far"', NULL, 1.5, NULL);
INSERT INTO sales VALUES (NULL, 2009, NULL, NULL);
