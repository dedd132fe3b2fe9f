#pragma once
// Minimisation of a deterministic automaton by partition refinement. Accepting
// states with different tags stay apart; the start state stays state 0.
#include <cstdint>

#include "agent/patterns/PatternAutomaton.h"

// Replaces the deterministic automaton by its minimal equivalent. Returns 1, or 0
// (automaton unchanged) when it is not deterministic or memory ran out.
int PatternMinimize(PatternAutomaton* automaton);

// Fills `representatives` (one per class) with the target of each class's
// lowest-numbered state and returns 1 when every state's target equals its class's.
int PatternClassesAgree(const PatternAutomaton* automaton, int32_t classCount,
                        const int32_t* classOf, const int32_t* target, int32_t* representatives);
