// Expected: OPTIMAL 12.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

dvar int x;
dvar int y;
dvar int z;
maximize y + z + x;
subject to {
  x >= 0; x <= 5; y >= 0; y <= 5; z >= 0; z <= 5;
  x >= 3 => y <= 1;
  x >= 3 => z <= 1;
}
