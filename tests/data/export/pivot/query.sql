select * from sales;
