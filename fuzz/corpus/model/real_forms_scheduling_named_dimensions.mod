// Shift scheduling: named index dimensions and a filter after each
// iterator.
range Nurses = 1..3;
range Days = 1..3;
int need[d in Days] = [1, 2, 1];
int cost[n in Nurses, d in Days] = [[4, 2, 3],
                                    [1, 5, 2],
                                    [3, 3, 1]];

dvar boolean works[n in Nurses, d in Days];

minimize sum(n in Nurses, d in Days) cost[n, d] * works[n, d];

subject to {
  forall(d in Days) cover: sum(n in Nurses) works[n, d] >= need[d];
  // Nobody works two days in a row.
  forall(n in Nurses, d in Days: d > 1, e in Days: e == d - 1)
    works[n, d] + works[n, e] <= 1;
  // Nurses 2 and 3 never work together.
  forall(p in Nurses: p != 1, q in Nurses: q != p && q > p, d in Days)
    (works[p, d] + works[q, d] <= 1);
};
