#!/usr/bin/env python3
"""Serves the web edition's folder on 127.0.0.1, sending each file's precompressed copy beside it
(NAME.br, else NAME.gz) with its Content-Encoding to a browser that takes it.
   serve.py DIR PORT      (PORT 0: any free port; the port is printed)"""
import http.server
import os
import sys

TYPES = {'.wasm': 'application/wasm', '.js': 'text/javascript', '.css': 'text/css',
         '.html': 'text/html; charset=utf-8', '.png': 'image/png'}
ENCODINGS = (('br', '.br'), ('gzip', '.gz'))


class Handler(http.server.SimpleHTTPRequestHandler):
    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            path = os.path.join(path, 'index.html')
        accepted = {e.split(';')[0].strip() for e in self.headers.get('Accept-Encoding', '').split(',')}
        for encoding, suffix in ENCODINGS:
            if encoding in accepted and os.path.isfile(path + suffix) and os.path.isfile(path):
                return self.send_file(path + suffix, path, encoding)
        if os.path.isfile(path):
            return self.send_file(path, path, None)
        return super().send_head()

    def send_file(self, served, original, encoding):
        f = open(served, 'rb')
        self.send_response(200)
        self.send_header('Content-Type', TYPES.get(os.path.splitext(original)[1], 'application/octet-stream'))
        self.send_header('Content-Length', str(os.fstat(f.fileno()).st_size))
        self.send_header('Cache-Control', 'no-cache')
        self.send_header('Vary', 'Accept-Encoding')
        if encoding:
            self.send_header('Content-Encoding', encoding)
        self.end_headers()
        return f

    def log_message(self, *args):
        pass


def main():
    directory, port = sys.argv[1], int(sys.argv[2])
    handler = lambda *a, **k: Handler(*a, directory=directory, **k)
    with http.server.ThreadingHTTPServer(('127.0.0.1', port), handler) as server:
        print(f'Serving on port {server.server_address[1]}', flush=True)
        server.serve_forever()


if __name__ == '__main__':
    main()
