/*********************************************
 * Production planning, run from a main block
 *********************************************/
{string} Products = {"chairs", "tables"};
float profit[Products] = [3, 5];
float hours[Products] = [1, 3];
float wood[Products] = [2, 2];

dvar int+ make[p in Products] in 0..10;

maximize sum(p in Products) profit[p] * make[p];

subject to {
  labour: sum(p in Products) hours[p] * make[p] <= 9;
  timber: sum(p in Products) wood[p] * make[p] <= 10;
}

main {
  var status = 0;
  thisOplModel.generate();
  if (cplex.solve()) {
    var obj = cplex.getObjValue();
    writeln("Objective: ", obj);
    for (var p in thisOplModel.Products)
      writeln(p, ": ", thisOplModel.make[p]);
  } else {
    writeln("No solution");
    status = -1;
  }
  status;
}
