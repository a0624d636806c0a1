// Expected: OPTIMAL 6.0
// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.

range J = 1..3;
int dur[J] = ...;
int rel[J] = ...;
dvar int s[J];
dvar boolean before[J][J];
dvar int cmax;
minimize cmax;
subject to {
  forall(j in J) s[j] >= rel[j];
  forall(j in J) s[j] <= 6;
  forall(j in J) cmax >= s[j] + dur[j];
  cmax <= 9;
  forall(i in J, j in i+1..3) {
    before[i][j] == 1 => s[i] + dur[i] <= s[j];
    before[i][j] == 0 => s[j] + dur[j] <= s[i];
  }
}
