// The external-content page's address: which inputs it takes, the event that replaces it, and the
// close button whose hide the launcher refuses.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MockBackend } from '$lib/testing/mock-backend';
import { settle } from '$lib/testing/settle';
import { ExternalPage, POPUP_URL_EVENT, popupAddress } from './page.svelte';

let mock: MockBackend;
let page: ExternalPage;
let stop: () => void;

beforeEach(async () => {
  mock = new MockBackend(document, { label: 'daziruda_webview' });
  page = new ExternalPage();
  stop = page.start();
  await settle();
});

afterEach(() => {
  stop();
  mock.remove();
});

describe('popupAddress', () => {
  it.each([
    ['https://example.org/news?a=1#top', 'https://example.org/news?a=1#top'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080/'],
    ['HTTPS://Example.org', 'https://example.org/'],
    ['javascript:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['qzapp://localhost/', null],
    ['file:///etc/passwd', null],
    ['/x', null],
    ['example.org', null],
    ['', null],
    [42, null],
    [null, null],
    [{ url: 'https://example.org/' }, null],
  ])('%j gives %j', (value, expected) => {
    expect(popupAddress(value)).toBe(expected);
  });
});

describe('inputs', () => {
  it('takes the query parameter "url", and keeps its address for an empty or unusable one', () => {
    page.takeAddress(new URL('qzapp://localhost/external'));
    expect(page.popupUrl).toBe('');
    page.takeAddress(new URL('qzapp://localhost/external?url=https%3A%2F%2Fexample.org%2Fa'));
    expect(page.popupUrl).toBe('https://example.org/a');
    page.takeAddress(new URL('qzapp://localhost/external?url='));
    page.takeAddress(new URL('qzapp://localhost/external?url=javascript%3Aalert(1)'));
    expect(page.popupUrl).toBe('https://example.org/a');
  });

  it('shows the latest usable address of the events', () => {
    expect(mock.emit(POPUP_URL_EVENT, 'https://example.org/one')).toBe(1);
    mock.emit(POPUP_URL_EVENT, 'https://example.org/two');
    for (const bad of ['javascript:alert(1)', 'data:text/html,x', 'qzapp://localhost/', '/x', 7])
      mock.emit(POPUP_URL_EVENT, bad);
    expect(page.popupUrl).toBe('https://example.org/two');
  });

  it('takes 1,000 events in a row without failing', () => {
    for (let i = 0; i < 1000; i++) mock.emit(POPUP_URL_EVENT, `https://example.org/${i}`);
    expect(page.popupUrl).toBe('https://example.org/999');
  });

  it('stops listening on teardown', async () => {
    stop();
    await settle();
    expect(mock.listening(POPUP_URL_EVENT)).toBe(0);
  });
});

describe('close', () => {
  it('asks to hide its own window; the refusal changes nothing', async () => {
    mock.emit(POPUP_URL_EVENT, 'https://example.org/kept');
    page.close();
    await settle();
    expect(mock.callsOf('plugin:window|hide').map((c) => c.args)).toEqual([
      { label: 'daziruda_webview' },
    ]);
    expect(page.popupUrl).toBe('https://example.org/kept');
    mock.emit(POPUP_URL_EVENT, 'https://example.org/after');
    expect(page.popupUrl).toBe('https://example.org/after');
  });
});
