// The contrast of every visible text of the page against what is drawn behind
// it, computed in the page from the computed styles (WCAG 2 relative luminance).

// Runs in the page: one entry per element that holds visible text of its own.
// Disabled controls and marks hidden from assistive technology are left out.
export function textContrasts() {
  const parse = (value) => {
    const m = value.match(/rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/);
    return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : null;
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The colours that may lie behind an element: translucent layers over the
  // first opaque one; a gradient gives each of its stops.
  const backdrops = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      const image = style.backgroundImage;
      if (image && image.startsWith('linear-gradient')) {
        const stops = [...image.matchAll(/rgba?\([^)]*\)/g)].map((m) => parse(m[0]));
        return stops.map((stop) => layers.reduceRight((under, layer) => over(layer, under), over(stop, [255, 255, 255, 1])));
      }
      const colour = parse(style.backgroundColor);
      if (colour && colour[3] > 0) {
        layers.push(colour);
        if (colour[3] >= 1) break;
      }
    }
    let base = [255, 255, 255, 1];
    if (layers.length > 0 && layers[layers.length - 1][3] >= 1) base = layers.pop();
    return [layers.reduceRight((under, layer) => over(layer, under), base)];
  };
  const visible = (element) => {
    if (element.getClientRects().length === 0) return false;
    for (let e = element; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return false;
    }
    return true;
  };
  const describe = (element) => {
    const id = element.id ? '#' + element.id : '';
    const classes = [...element.classList].map((c) => '.' + c).join('');
    const parent = element.parentElement && (element.parentElement.id ? '#' + element.parentElement.id
      : [...element.parentElement.classList].map((c) => '.' + c).join(''));
    return element.localName + id + classes + (id || classes ? '' : ' in ' + parent);
  };
  const entries = [];
  for (const element of document.body.querySelectorAll('*')) {
    const ownText = [...element.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    if (ownText === '' || ['SCRIPT', 'STYLE'].includes(element.tagName) || !visible(element)) continue;
    if (element.closest('[aria-hidden="true"]') || element.closest('button:disabled, input:disabled')) continue;
    const style = getComputedStyle(element);
    let alpha = 1;
    for (let e = element; e; e = e.parentElement) alpha *= Number(getComputedStyle(e).opacity);
    const colour = parse(style.color);
    const size = parseFloat(style.fontSize);
    const bold = Number(style.fontWeight) >= 700;
    const large = size >= 24 || (bold && size >= 18.66);
    const worst = Math.min(...backdrops(element).map((bg) => ratio(over([...colour.slice(0, 3), colour[3] * alpha], bg), bg)));
    entries.push({ element: describe(element), text: ownText.slice(0, 40), ratio: Math.round(worst * 100) / 100, needed: large ? 3 : 4.5 });
  }
  return entries;
}

const PICTURE = 'C:\\Users\\Mina\\Pictures\\cat.png';
const ICON = 'C:\\Users\\Mina\\Pictures\\cat.ico';

// The states a person meets, each reached from a fresh page with stand-in
// answers. files must serve the picture and the icon above (see STATE_FILES).
export const STATES = {
  start: async () => {},
  chosen: async (ui) => {
    await ui.selectFile(PICTURE);
  },
  converted: async (ui) => {
    await ui.selectFile(PICTURE);
    await ui.convert({ success: true, message: '변환 완료', output_path: ICON });
  },
  error: async (ui) => {
    await ui.selectFile(PICTURE);
    await ui.convert({ success: false, message: '변환 실패: 파일 생성 실패: Read-only file system (os error 30)', output_path: null, cause: 'not_writable' });
  },
  'preview failed': async (ui) => {
    await ui.selectFile('C:\\Users\\Mina\\Pictures\\damaged.png');
    await ui.page.waitForFunction(() => document.getElementById('status').className === 'status error');
  },
  saved: async (ui) => {
    await ui.selectFile(PICTURE);
    await ui.convert({ success: true, message: '변환 완료', output_path: ICON });
    ui.answer('plugin:dialog|save', 'D:\\Icons\\cat.ico');
    ui.answer('copy_file', { success: true, message: '파일이 저장되었습니다: D:\\Icons\\cat.ico', output_path: 'D:\\Icons\\cat.ico' });
    await ui.click('#downloadBtn');
  },
};

export function stateFiles(picture, icon) {
  return { 'C:/Users/Mina/Pictures/cat.png': picture, 'C:/Users/Mina/Pictures/cat.ico': icon };
}
