#pragma once
// Puts the filters, multi-selections, strategies, restore sets and child
// statistics into the object factory's table, so that their texts read back
// into objects. Safe to call from any thread, any number of times; the
// selection classes call it themselves before they read.
void RegisterSelectionClasses();
