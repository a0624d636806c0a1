
dvar boolean a;
dvar boolean b;
maximize a + b;
subject to {
  a == 1 => b == 0;
  a == 0 => b == 1;
  b == 1 => a == 1;
}
