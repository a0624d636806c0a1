// Transportation: comma dimensions and subscripts, and a domain that
// limits every shipment.
{string} Plants = ...;
{string} Markets = ...;
int supply[Plants] = ...;
int demand[Markets] = ...;
float cost[Plants, Markets] = ...;

dvar int ship[Plants, Markets] in 0..2;

minimize sum(p in Plants, m in Markets) cost[p, m] * ship[p, m];

subject to {
  forall(p in Plants)
    capacity: sum(m in Markets) ship[p, m] <= supply[p];
  forall(m in Markets)
    served: sum(p in Plants) ship[p, m] >= demand[m];
};
