// The launcher host as a browser test provides it: installed into the page before its scripts
// run, it takes the bridge's request events and answers them over the same DOM events as the
// native host does (docs/bridge.md). It knows the window label and the version command; every
// other command is answered the way the host answers a name it does not know.

export interface TestHostOptions {
  label: string;
  version: string;
}

/** Runs inside the page (passed to addInitScript), so it may use nothing from outside. */
export function installTestHost({ label, version }: TestHostOptions): void {
  const requests: { id: number; cmd: string; args: unknown }[] = [];
  (window as unknown as { __testHostRequests: typeof requests }).__testHostRequests = requests;
  document.addEventListener('qz-bridge-req', (event) => {
    event.preventDefault();
    const request = JSON.parse((event as CustomEvent<string>).detail);
    requests.push(request);
    let answer: Record<string, unknown>;
    if (request.cmd === '__bridge_ready') answer = { ok: true, value: { window: label } };
    else if (request.cmd === 'plugin:app|version') answer = { ok: true, value: version };
    else answer = { ok: false, error: `Command ${request.cmd} not found` };
    const message = JSON.stringify({ kind: 'response', id: request.id, ...answer });
    // Answer later, as a real host does: never inside the page's dispatch.
    setTimeout(() => document.dispatchEvent(new CustomEvent('qz-bridge-msg', { detail: message })));
  });
}
