// The page's entry: registers each module's bindings and hooks, then runs the start-up sequence.
// The only module with top-level side effects.

import { accountBindings } from './account.js';
import { appPasswordBindings } from './app-passwords.js';
import { onSessionRejected } from './api.js';
import { captureBindings } from './capture.js';
import { clipboardBindings, offerClipboard, rememberPasted } from './clipboard.js';
import { devicesBindings, startDownloads } from './devices.js';
import { editorBindings } from './editor.js';
import { onKey } from './keys.js';
import { bindWorkspace, redrawItems, workspaceBindings } from './list.js';
import { setLiveHooks } from './live.js';
import { addBinder, addBindings, keepPart } from './render.js';
import { dropSession, loginBindings, sessionBindings, setHooks, start, syncSince, upkeepBindings } from './session.js';
import { startTick } from './tick.js';
import { forgetCards } from './cards.js';
import { onServiceAnswer } from './health.js';
import { serviceBack } from './queue.js';
import { startOffline } from './offline.js';
import { bindSwipes } from './swipe.js';
import { reminderBindings, startReminders, syncReminders } from './reminders.js';
import { startQuickEntry } from './quick-entry.js';

onSessionRejected(dropSession);
onServiceAnswer(serviceBack);

addBindings('login', loginBindings);
addBindings('login', upkeepBindings);
addBindings('workspace', upkeepBindings);
addBindings('workspace', sessionBindings);
addBindings('workspace', workspaceBindings);
addBindings('workspace', accountBindings);
addBindings('workspace', devicesBindings);
addBindings('workspace', appPasswordBindings);
addBindings('workspace', captureBindings);
addBindings('workspace', editorBindings);
addBindings('workspace', clipboardBindings);
addBinder('workspace', bindWorkspace);
addBinder('login', forgetCards);
addBindings('workspace', reminderBindings);
addBinder('workspace', syncReminders);
addBinder('login', syncReminders);
keepPart('workspace', '.list');
// Every draw of the items may change the reminders the host keeps.
const redrawAll = () => {
  redrawItems();
  syncReminders();
};
setHooks({ onKey, offerClipboard, redrawItems: redrawAll });
setLiveHooks({ changed: () => syncSince() });
document.addEventListener('paste', rememberPasted, true);
bindSwipes();

startReminders();
startQuickEntry();
startDownloads();
start().finally(startOffline);
startTick(redrawAll);
