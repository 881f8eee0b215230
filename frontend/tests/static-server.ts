// A small static server for the built pages on 127.0.0.1: a path that names a file gets the file,
// any other path gets index.html, the way the launcher's private scheme answers the web views.
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, sep } from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
};

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

async function fileFor(root: string, urlPath: string): Promise<{ path: string; body: Buffer }> {
  const relative = normalize(decodeURIComponent(urlPath)).replace(/^[/\\]+/, '');
  const path = join(root, relative);
  if (relative !== '' && path.startsWith(root + sep)) {
    try {
      return { path, body: await readFile(path) };
    } catch {
      // Not a file: the document answers, and its router shows the page or the error page.
    }
  }
  const index = join(root, 'index.html');
  return { path: index, body: await readFile(index) };
}

export async function serveStatic(root: string): Promise<StaticServer> {
  const server: Server = createServer((request, response) => {
    const urlPath = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    fileFor(root, urlPath).then(
      ({ path, body }) => {
        response.writeHead(200, {
          'content-type': TYPES[extname(path)] ?? 'application/octet-stream',
          'cache-control': 'no-store',
        });
        response.end(body);
      },
      (error: unknown) => {
        response.writeHead(500, { 'content-type': 'text/plain' });
        response.end(String(error));
      },
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
