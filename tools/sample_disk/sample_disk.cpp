// Sample recorder disk generator (in progress).
