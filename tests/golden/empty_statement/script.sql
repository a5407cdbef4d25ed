select 1 as first;;select 3 as never;
