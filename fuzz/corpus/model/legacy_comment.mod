// Kommentar mit Umlaut: üä
/* ÄãºÃ */
int n = 2;
minimize n;
