// Expected: OPTIMAL 1.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar boolean a;
dvar boolean b;
maximize a + b;
subject to {
  a == 1 => b == 0;
  a == 0 => b == 1;
  b == 1 => a == 1;
}
