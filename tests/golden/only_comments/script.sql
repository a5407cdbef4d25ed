-- Nothing but comments.
/* a block
   comment */
// and a line comment
