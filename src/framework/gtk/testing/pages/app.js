// Entry module of the test page: loads the bridge client and a relative module import.
import * as qz from './qz.js';
import { answer } from './util.js';

window.qz = qz;
window.moduleAnswer = answer;
window.qzReady = true;
