// The page's entry: registers each module's bindings and hooks, then runs the start-up sequence.
// The only module with top-level side effects.

import { onSessionRejected } from './api.js';
import { addBindings } from './render.js';
import { dropSession, loginBindings, sessionBindings, start, upkeepBindings } from './session.js';

onSessionRejected(dropSession);

addBindings('login', loginBindings);
addBindings('login', upkeepBindings);
addBindings('workspace', upkeepBindings);
addBindings('workspace', sessionBindings);

start();
