// The document every page but index.html shares. Such a page's file holds only what is
// its own: its head's elements (title, module script), then its <body>; the build puts
// them into this document.
const head = '<!doctype html>\n<html lang="ja">\n  <head>\n    <meta charset="UTF-8" />\n';

export function pageDocument() {
  return {
    name: 'tessaran-page-document',
    transformIndexHtml: {
      order: 'pre',
      handler(html, { filename }) {
        if (/^\s*<!doctype/i.test(html)) return html;
        const body = html.search(/<body[\s>]/i);
        if (body < 0) throw new Error(`${filename}: a page holds its head's elements, then its <body>`);
        return `${head}${html.slice(0, body).replace(/^(?=.)/gm, '    ')}  </head>\n  ${html.slice(body).trim()}\n</html>\n`;
      },
    },
  };
}
