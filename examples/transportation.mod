// Transportation: ship from plants to markets at least cost.
{string} Plants = ...;
{string} Markets = ...;
float Supply[Plants] = ...;
float Demand[Markets] = ...;
float Cost[Plants][Markets] = ...;

dvar float+ Ship[Plants][Markets];

minimize sum(p in Plants, m in Markets) Cost[p][m] * Ship[p][m];

subject to {
  forall(p in Plants)
    supply: sum(m in Markets) Ship[p][m] <= Supply[p];
  forall(m in Markets)
    demand: sum(p in Plants) Ship[p][m] >= Demand[m];
}
