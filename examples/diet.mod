// Diet: the cheapest amounts of foods that meet every nutrient minimum.
{string} Foods = ...;
{string} Nutrients = ...;
float Cost[Foods] = ...;
float Content[Nutrients][Foods] = ...;
float Need[Nutrients] = ...;

dvar float+ Buy[Foods];

minimize sum(f in Foods) Cost[f] * Buy[f];

subject to {
  forall(n in Nutrients)
    meet: sum(f in Foods) Content[n][f] * Buy[f] >= Need[n];
}
