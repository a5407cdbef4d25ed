CREATE TABLE t (id integer NOT NULL, name varchar(10), note text, data blob);
