// Page controller: drives the whole flow through the host's page interface.
// Loads after i18n.js and calls its functions (t, formatText, setCurrentLanguage,
// updateUILanguage) directly. Console messages are Korean in every page language,
// and the native side's own texts are logged as they came.

// Must equal the host's local-file address prefix, or no preview can load.
const LOCAL_FILE_PREFIX = 'vellumet-file://localhost/';
const HOST_NAME = 'Vellumet';
const FALLBACK_VERSION = 'v1.0.0';
const ICON_SIZES = [256, 128, 64, 48, 32, 16];
// Sizes too small to judge at their own size get a view enlarged this many times.
const ZOOMED_SIZES = [48, 32, 16];
const ZOOM_FACTOR = 4;
const KEEP_ASPECT_STORAGE_KEY = 'keepProportions';

// Every extension the converter reads, in the order of its decoder table (avif
// is in that table but has no decoder, so offering it would only lead to a failure).
const SUPPORTED_EXTENSIONS = ['png', 'apng', 'jpg', 'jpeg', 'jfif', 'gif', 'webp', 'pbm', 'pam', 'ppm', 'pgm', 'pnm',
    'tif', 'tiff', 'tga', 'dds', 'bmp', 'ico', 'hdr', 'exr', 'ff', 'qoi'];
const IMAGE_FILTER = { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'bmp', 'gif'] };
const ICON_FILTER = { name: 'Icon', extensions: ['ico'] };
const SAVE_DIALOG_OPTIONS = {
    defaultPath: 'icon.ico',
    filters: [ICON_FILTER]
};

// The native side's answers begin with fixed Korean texts that name the command
// and the step that failed; the system's own detail follows them. The page says
// the same in its own language and keeps the detail.
const CONVERT_COMMAND_PREFIX = '변환 실패: ';
const COPY_COMMAND_PREFIX = '파일 복사 실패: ';
const NATIVE_STEPS = [
    ['이미지 로드 실패: ', 'stepLoad'],
    ['파일 생성 실패: ', 'stepCreate'],
    ['헤더 쓰기 실패: ', 'stepHeader'],
    ['PNG 인코딩 실패: ', 'stepEncode'],
    ['디렉토리 엔트리 쓰기 실패: ', 'stepEntry'],
    ['이미지 데이터 쓰기 실패: ', 'stepData']
];
const MEMORY_LIMIT_DETAIL = 'Memory limit exceeded';
// The engine's format names as people know them.
const FORMAT_NAMES = {
    Png: 'PNG', Jpeg: 'JPEG', Gif: 'GIF', WebP: 'WebP', Pnm: 'PNM', Tiff: 'TIFF', Tga: 'TGA', Dds: 'DDS',
    Bmp: 'BMP', Ico: 'ICO', Hdr: 'HDR', OpenExr: 'OpenEXR', Farbfeld: 'Farbfeld', Qoi: 'QOI'
};

// Longest name or path shown whole, in units of a Latin letter (a CJK letter is
// two): about the width the card gives it. Longer ones lose their middle.
const NAME_UNITS = 60;
const PATH_UNITS = 64;

const hostInterface = window.__VELLUMET__;
let invoke = null;
if (hostInterface && typeof hostInterface.invoke === 'function') {
    invoke = hostInterface.invoke.bind(hostInterface);
}

let selectedFile = null;
let convertedIconPath = null;
// Counts choices of a source image, so that a conversion answer arriving after
// another choice is dropped instead of being taken for the new file.
let selectionCount = 0;
// The choice whose conversion is running, or null.
let convertingSelection = null;
// Whether the preview of the current choice failed to load.
let sourcePreviewFailed = false;
// The status line as a way to compose it, so that a language switch can say it
// again in the new language: { kind, compose, type }. compose answers the text,
// or { text, title } when the text shortens a path that the title holds whole.
let statusView = null;
// Counts builds of the size previews; the blob addresses of the current build.
let previewBuild = 0;
let previewAddresses = [];

const selectBtn = document.getElementById('selectBtn');
const convertBtn = document.getElementById('convertBtn');
const downloadBtn = document.getElementById('downloadBtn');
const saveElsewhereBtn = document.getElementById('saveElsewhereBtn');
const keepAspectBox = document.getElementById('keepAspect');

// The host rejects with plain strings, so a missing interface does the same:
// every failure path turns the error into text by concatenation.
function callHost(command, args) {
    if (!invoke) {
        return Promise.reject(HOST_NAME + ' API를 사용할 수 없습니다');
    }
    return invoke(command, args);
}

function fileNameOf(filePath) {
    return filePath.split('\\').pop().split('/').pop();
}

// The folder part of a path, keeping the separator of a root ("C:\", "/").
function folderOf(filePath) {
    const cut = Math.max(filePath.lastIndexOf('\\'), filePath.lastIndexOf('/'));
    if (cut < 0) {
        return '';
    }
    const folder = filePath.slice(0, cut);
    return (folder === '' || /^[A-Za-z]:$/.test(folder)) ? filePath.slice(0, cut + 1) : folder;
}

function stemOf(fileName) {
    const dot = fileName.lastIndexOf('.');
    return dot > 0 ? fileName.slice(0, dot) : fileName;
}

// The extension of a file name with its dot, or '' for none.
function extensionOf(fileName) {
    const dot = fileName.lastIndexOf('.');
    return dot > 0 ? fileName.slice(dot) : '';
}

// Each segment of the path is percent-encoded, so that "#", "?", "%" and blanks
// stay part of the file's name instead of ending or rewriting the address; the
// host decodes the path once. A drive's colon is kept as it is.
function previewUrlOf(filePath) {
    const segments = filePath.replace(/\\/g, '/').split('/');
    return LOCAL_FILE_PREFIX + segments.map((segment, index) =>
        (index === 0 && /^[A-Za-z]:$/.test(segment)) ? segment : encodeURIComponent(segment)).join('/');
}

// Letters as a person sees them: a flag or an accented letter is one, never cut in two.
function lettersOf(text) {
    if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
        return Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text), (s) => s.segment);
    }
    return Array.from(text);
}

function letterUnits(letter) {
    return /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]|[\ud800-\udbff]/
        .test(letter) ? 2 : 1;
}

// The text with its middle replaced by "…" when it is wider than maxUnits; the
// end keeps more, since a path's end names the file and the folders nearest it.
function shortenMiddle(text, maxUnits) {
    const letters = lettersOf(text);
    const units = letters.map(letterUnits);
    if (units.reduce((sum, u) => sum + u, 0) <= maxUnits) {
        return text;
    }
    const budget = maxUnits - 1;
    let headUnits = Math.floor(budget * 0.4);
    let tailUnits = budget - headUnits;
    let head = 0;
    while (head < letters.length && units[head] <= headUnits) {
        headUnits -= units[head];
        head += 1;
    }
    let tail = letters.length;
    while (tail > head && units[tail - 1] <= tailUnits) {
        tailUnits -= units[tail - 1];
        tail -= 1;
    }
    return letters.slice(0, head).join('') + '…' + letters.slice(tail).join('');
}

// The window is short: a result further down the page would go unseen. Scrolling
// the page moves nothing in it and changes no text or state.
function revealStatus() {
    const offered = saveElsewhereBtn.style.display !== 'none';
    (offered ? saveElsewhereBtn : document.getElementById('status')).scrollIntoView({ block: 'nearest' });
    if (offered) {
        document.getElementById('status').scrollIntoView({ block: 'nearest' });
    }
}

// The download button sits right above the status and the six sizes: when they
// do not all fit where the view is, the button goes to the top of the view.
function revealResult() {
    const top = downloadBtn.getBoundingClientRect().top;
    const bottom = document.getElementById('previewContainer').getBoundingClientRect().bottom;
    if (top < 0 || bottom > window.innerHeight) {
        downloadBtn.scrollIntoView({ block: 'start' });
    }
}

function showStatus(message, type) {
    const status = document.getElementById('status');
    status.textContent = message;
    status.className = 'status';
    if (type) {
        status.classList.add(type);
    }
}

function renderStatus() {
    if (statusView === null) {
        return;
    }
    const view = statusView.compose();
    const composed = typeof view === 'string' ? { text: view, title: '' } : view;
    showStatus(composed.text, statusView.type);
    const status = document.getElementById('status');
    if (composed.title) {
        status.title = composed.title;
    } else {
        status.removeAttribute('title');
    }
}

function setStatus(kind, compose, type) {
    statusView = { kind: kind, compose: compose, type: type };
    renderStatus();
}

// The status texts, composed anew in the current language each time.

function selectedStatus(fileName) {
    const shown = shortenMiddle(fileName, NAME_UNITS);
    let text = t('selectedFile') + ' ' + shown;
    if (sourcePreviewFailed) {
        text += '\n' + t('previewFailed');
    }
    return { text: text, title: shown === fileName ? '' : fileName };
}

function convertedStatus(iconPath) {
    const name = fileNameOf(iconPath);
    const folder = folderOf(iconPath);
    let text = t('conversionComplete') + '\n' + t('iconFileLabel') + ' ' + shortenMiddle(name, NAME_UNITS);
    if (folder !== '') {
        text += '\n' + t('folderLabel') + ' ' + shortenMiddle(folder, PATH_UNITS);
    }
    return { text: text, title: iconPath };
}

function savedStatus(copyPath) {
    return { text: t('successDownload') + '\n' + t('savedToLabel') + ' ' + shortenMiddle(copyPath, PATH_UNITS), title: copyPath };
}

// The native message in the page language: the command's prefix is said by the
// page's own prefix, a known step by its text, and the system's detail is kept.
// A message in another form is shown as it came.
function localizedNativeMessage(message) {
    let rest = message;
    const parts = [];
    if (rest.startsWith(CONVERT_COMMAND_PREFIX)) {
        rest = rest.slice(CONVERT_COMMAND_PREFIX.length);
    } else if (rest.startsWith(COPY_COMMAND_PREFIX)) {
        rest = rest.slice(COPY_COMMAND_PREFIX.length);
        parts.push(t('stepCopy'));
    } else {
        return message;
    }
    for (const [prefix, key] of NATIVE_STEPS) {
        if (rest.startsWith(prefix)) {
            parts.push(t(key));
            rest = rest.slice(prefix.length);
            break;
        }
    }
    parts.push(rest === MEMORY_LIMIT_DETAIL ? t('memoryLimit') : rest);
    return parts.join(' ');
}

function isPixelCount(value) {
    return Number.isInteger(value) && value > 0;
}

// What the answer's cause adds, in a sentence of its own, or ''.
function causeSentence(answer, inputPath) {
    const cause = answer.cause;
    if (cause === 'not_writable') {
        return t('causeNotWritable');
    }
    if (cause === 'folder_missing') {
        return t('causeFolderMissing');
    }
    if (cause === 'too_large' || (cause === undefined && inputPath !== null && answer.message.endsWith(MEMORY_LIMIT_DETAIL))) {
        if (isPixelCount(answer.width) && isPixelCount(answer.height)) {
            return formatText('causeTooLargeSize', { width: answer.width, height: answer.height });
        }
        return t('causeTooLarge');
    }
    if (cause === 'format_mismatch' && typeof answer.content_format === 'string' && answer.content_format !== '') {
        const named = Object.prototype.hasOwnProperty.call(FORMAT_NAMES, answer.content_format);
        const extensionFormat = typeof answer.extension_format === 'string' ? answer.extension_format : '';
        let extension = inputPath === null ? '' : extensionOf(fileNameOf(inputPath));
        if (extension === '') {
            extension = '.' + extensionFormat.toLowerCase();
        }
        return formatText('causeFormatMismatch', {
            format: named ? FORMAT_NAMES[answer.content_format] : answer.content_format,
            extension: extension
        });
    }
    return '';
}

// The status body of a failed answer: the localized message, then the cause on a line of its own.
// inputPath: the converted picture's path, or null for a copy.
function failureText(answer, inputPath) {
    const message = typeof answer.message === 'string' ? answer.message : String(answer.message);
    const sentence = causeSentence(Object.assign({}, answer, { message: message }), inputPath);
    const text = localizedNativeMessage(message);
    return sentence === '' ? text : text + '\n' + sentence;
}

async function loadVersion() {
    const versionElement = document.getElementById('version');
    try {
        const version = await callHost('get_version', {});
        if (typeof version === 'string' && version !== '' && version !== 'unknown') {
            versionElement.textContent = 'v' + version;
        } else {
            versionElement.textContent = FALLBACK_VERSION;
        }
        console.log('버전 로드 성공:', version);
    } catch (error) {
        console.error('버전 로드 실패:', error);
        versionElement.textContent = FALLBACK_VERSION;
    }
}

function relabelZoomViews() {
    document.querySelectorAll('#iconPreviews img.icon-zoom').forEach((img) => {
        const size = Number(img.getAttribute('width')) / ZOOM_FACTOR;
        img.alt = size + 'x' + size + ' (' + t('enlarged') + ')';
    });
}

function switchLanguage(lang) {
    if (!setCurrentLanguage(lang)) {
        return;
    }
    updateUILanguage();
    relabelZoomViews();
    renderStatus();
    console.log('언어 변경:', lang);
}

function hideDownload() {
    downloadBtn.style.display = 'none';
    downloadBtn.disabled = true;
}

function offerSaveElsewhere(offered) {
    saveElsewhereBtn.style.display = offered ? 'block' : 'none';
    saveElsewhereBtn.disabled = !offered;
}

function handleSourcePreviewError(selection, fileName) {
    if (selection !== selectionCount) {
        return;
    }
    sourcePreviewFailed = true;
    // Only the status that names the chosen file says so; a conversion's status stays.
    if (statusView !== null && statusView.kind === 'selected') {
        setStatus('selected', () => selectedStatus(fileName), 'error');
    }
}

function handleFileSelect(filePath) {
    console.log('파일 처리 시작:', filePath);
    selectedFile = filePath;
    selectionCount += 1;
    const selection = selectionCount;
    sourcePreviewFailed = false;
    const fileName = fileNameOf(filePath);
    const nameElement = document.getElementById('fileName');
    nameElement.textContent = shortenMiddle(fileName, NAME_UNITS);
    nameElement.title = fileName;
    document.getElementById('fileSize').textContent = '-';
    document.getElementById('fileInfo').style.display = 'block';
    convertBtn.disabled = false;
    document.getElementById('previewContainer').style.display = 'none';
    convertedIconPath = null;
    hideDownload();
    offerSaveElsewhere(false);

    try {
        // Built with DOM calls, never as markup: the path is data, and a file
        // name holding quotes or angle brackets must not become page code. The
        // error handler is fixed text plus a translation, quoted as a JS string.
        const url = previewUrlOf(filePath);
        const img = document.createElement('img');
        img.setAttribute('onerror',
            'console.error(' + JSON.stringify(t('errorFileLoad')) + '); this.style.display=\'none\';');
        img.addEventListener('error', () => handleSourcePreviewError(selection, fileName));
        img.alt = 'Preview';
        img.src = url;
        const preview = document.getElementById('preview');
        preview.textContent = '';
        preview.appendChild(img);
        console.log('미리보기 URL:', url);
    } catch (error) {
        console.error('미리보기 생성 실패:', error);
    }

    setStatus('selected', () => selectedStatus(fileName), 'success');
}

// The icon's images by side length, each a PNG stream of the file as the
// converter wrote it. An entry that is not a square PNG is left out.
function iconEntries(bytes) {
    const entries = new Map();
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (bytes.length < 6 || view.getUint16(0, true) !== 0 || view.getUint16(2, true) !== 1) {
        return entries;
    }
    const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    const count = view.getUint16(4, true);
    for (let i = 0; i < count && 6 + 16 * (i + 1) <= bytes.length; i++) {
        const at = 6 + 16 * i;
        const length = view.getUint32(at + 8, true);
        const offset = view.getUint32(at + 12, true);
        if (length < 24 || offset + length > bytes.length || !signature.every((b, k) => bytes[offset + k] === b)) {
            continue;
        }
        const width = view.getUint32(offset + 16);
        if (width === view.getUint32(offset + 20) && !entries.has(width)) {
            entries.set(width, bytes.subarray(offset, offset + length));
        }
    }
    return entries;
}

// An image element of an icon file shows one of its sizes, the largest, scaled:
// the 16 px preview would show the 256 px picture shrunk, not the 16 px one the
// icon holds. So each preview gets its own size's picture, read from the file;
// where the file cannot be read here, the previews fall back to the file itself.
async function iconAddresses(iconPath) {
    const addresses = new Map();
    try {
        const response = await fetch(previewUrlOf(iconPath));
        if (!response.ok) {
            throw new Error('HTTP ' + response.status);
        }
        const entries = iconEntries(new Uint8Array(await response.arrayBuffer()));
        for (const [size, png] of entries) {
            addresses.set(size, URL.createObjectURL(new Blob([png], { type: 'image/png' })));
        }
    } catch (error) {
        console.warn('크기별 이미지 읽기 실패:', String(error));
    }
    return addresses;
}

function iconFrame(img) {
    const frame = document.createElement('div');
    frame.className = 'icon-frame';
    frame.appendChild(img);
    return frame;
}

function iconImage(side, alt) {
    const img = document.createElement('img');
    img.setAttribute('width', String(side));
    img.setAttribute('height', String(side));
    img.alt = alt;
    img.setAttribute('style', 'image-rendering: pixelated;');
    return img;
}

async function showIconPreviews() {
    previewBuild += 1;
    const build = previewBuild;
    previewAddresses.forEach((address) => URL.revokeObjectURL(address));
    previewAddresses = [];
    const container = document.getElementById('iconPreviews');
    container.textContent = '';
    container.setAttribute('aria-busy', 'true');
    const iconPath = convertedIconPath;
    const images = [];
    for (const size of ICON_SIZES) {
        const label = size + 'x' + size;
        const item = document.createElement('div');
        item.className = 'icon-preview';
        const views = document.createElement('div');
        views.className = 'icon-views';
        const trueImage = iconImage(size, label);
        trueImage.className = 'icon-true';
        views.appendChild(iconFrame(trueImage));
        images.push([size, trueImage]);
        if (ZOOMED_SIZES.includes(size)) {
            const zoom = document.createElement('div');
            zoom.className = 'icon-zoom-view';
            const zoomImage = iconImage(size * ZOOM_FACTOR, label + ' (' + t('enlarged') + ')');
            zoomImage.className = 'icon-zoom';
            zoom.appendChild(iconFrame(zoomImage));
            const note = document.createElement('span');
            note.className = 'zoom-label';
            note.setAttribute('data-i18n', 'enlarged');
            note.textContent = t('enlarged');
            zoom.appendChild(note);
            views.appendChild(zoom);
            images.push([size, zoomImage]);
        }
        const caption = document.createElement('p');
        caption.textContent = label;
        item.appendChild(views);
        item.appendChild(caption);
        container.appendChild(item);
    }
    document.getElementById('previewContainer').style.display = 'block';

    const addresses = await iconAddresses(iconPath);
    if (build !== previewBuild) {
        addresses.forEach((address) => URL.revokeObjectURL(address));
        return;
    }
    previewAddresses = [...addresses.values()];
    const fallback = previewUrlOf(iconPath);
    for (const [size, img] of images) {
        img.src = addresses.get(size) || fallback;
    }
    container.removeAttribute('aria-busy');
}

// Resolves once the page has painted what it shows now: the native call that
// follows holds the window until it ends, and "Converting…" must be seen first.
// A hidden page paints nothing, so it does not wait.
function afterNextPaint() {
    if (document.visibilityState === 'hidden') {
        return Promise.resolve();
    }
    return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

function conversionFailed(compose, offerElsewhere) {
    convertedIconPath = null;
    hideDownload();
    document.getElementById('previewContainer').style.display = 'none';
    convertBtn.disabled = false;
    offerSaveElsewhere(offerElsewhere);
    setStatus('failed', compose, 'error');
    revealStatus();
    if (offerElsewhere) {
        saveElsewhereBtn.focus({ preventScroll: true });
    }
}

// Converts the chosen picture, beside it (outputPath null) or at exactly outputPath.
async function convertSelection(outputPath) {
    const inputPath = selectedFile;
    const selection = selectionCount;
    const keepAspect = keepAspectBox.checked;
    convertingSelection = selection;
    setStatus('converting', () => t('converting'), 'success');
    convertBtn.disabled = true;
    saveElsewhereBtn.disabled = true;
    try {
        await afterNextPaint();
        if (selection !== selectionCount) {
            return;
        }
        console.log('변환 시작:', inputPath);
        const args = { inputPath: inputPath, keepAspect: keepAspect };
        if (outputPath !== null) {
            args.outputPath = outputPath;
        }
        let result;
        try {
            result = await callHost('convert_image', args);
        } catch (error) {
            console.error('변환 에러:', error);
            if (selection === selectionCount) {
                conversionFailed(() => t('errorConversion') + ' ' + error, outputPath !== null);
            }
            return;
        }
        console.log('변환 결과:', result);
        if (selection !== selectionCount) {
            return;
        }
        const answer = (result !== null && typeof result === 'object') ? result : { success: false, message: String(result) };
        if (answer.success === true && typeof answer.output_path === 'string') {
            convertedIconPath = answer.output_path;
            const iconPath = convertedIconPath;
            setStatus('converted', () => convertedStatus(iconPath), 'success');
            offerSaveElsewhere(false);
            downloadBtn.style.display = 'block';
            downloadBtn.disabled = false;
            showIconPreviews();
            revealResult();
            // The keyboard focus leaves the convert button, which has just been disabled.
            downloadBtn.focus({ preventScroll: true });
        } else {
            console.error('변환 실패 메시지:', answer.message);
            const offer = answer.cause === 'not_writable' || outputPath !== null;
            conversionFailed(() => t('errorConversion') + ' ' + failureText(answer, inputPath), offer);
        }
    } finally {
        if (convertingSelection === selection) {
            convertingSelection = null;
        }
    }
}

async function handleSelectClick() {
    console.log('파일 선택 버튼 클릭됨');
    console.log('plugin:dialog|open 호출 중...');
    try {
        const options = { multiple: false, filters: [{ name: t('allImages'), extensions: SUPPORTED_EXTENSIONS.slice() }, IMAGE_FILTER] };
        const selected = await callHost('plugin:dialog|open', { options: options });
        console.log('선택된 파일:', selected);
        // null means the user cancelled: the earlier choice stays as it was.
        if (typeof selected === 'string' && selected !== '') {
            handleFileSelect(selected);
        }
    } catch (error) {
        setStatus('fixed', () => '파일 선택 실패: ' + error, 'error');
        console.error('파일 선택 에러:', error);
        revealStatus();
    }
}

async function handleConvertClick() {
    if (selectedFile === null) {
        return;
    }
    await convertSelection(null);
}

// The folder beside the picture refused the icon: the person picks another place.
async function handleSaveElsewhereClick() {
    if (selectedFile === null) {
        return;
    }
    const selection = selectionCount;
    const options = { defaultPath: stemOf(fileNameOf(selectedFile)) + '.ico', filters: [ICON_FILTER] };
    let destination;
    try {
        destination = await callHost('plugin:dialog|save', { options: options });
    } catch (error) {
        console.error('저장 위치 선택 에러:', error);
        if (selection === selectionCount) {
            setStatus('failed', () => t('errorConversion') + ' ' + error, 'error');
            revealStatus();
        }
        return;
    }
    console.log('저장 경로:', destination);
    // null means the user cancelled: the offer stays as it was.
    if (selection !== selectionCount || typeof destination !== 'string' || destination === '') {
        return;
    }
    await convertSelection(destination);
}

async function handleDownloadClick() {
    if (convertedIconPath === null) {
        return;
    }
    const source = convertedIconPath;
    try {
        const destination = await callHost('plugin:dialog|save', { options: SAVE_DIALOG_OPTIONS });
        console.log('저장 경로:', destination);
        // null means the user cancelled: nothing is shown.
        if (typeof destination === 'string' && destination !== '') {
            const result = await callHost('copy_file', { source: source, destination: destination });
            if (result.success) {
                const copyPath = typeof result.output_path === 'string' && result.output_path !== '' ? result.output_path : destination;
                setStatus('saved', () => savedStatus(copyPath), 'success');
            } else {
                console.error('복사 실패 메시지:', result.message);
                setStatus('failed', () => t('errorDownload') + ' ' + failureText(result, null), 'error');
            }
            revealStatus();
        }
    } catch (error) {
        setStatus('failed', () => t('errorDownload') + ' ' + error, 'error');
        console.error('저장 에러:', error);
        revealStatus();
    }
}

function handleKeepAspectChange() {
    localStorage.setItem(KEEP_ASPECT_STORAGE_KEY, keepAspectBox.checked ? 'true' : 'false');
    // The other setting makes another icon: the chosen picture may be converted again.
    if (selectedFile !== null && convertingSelection !== selectionCount) {
        convertBtn.disabled = false;
    }
    console.log('비율 유지:', keepAspectBox.checked);
}

async function handleExternalLinkClick(event) {
    // The page itself never navigates; the address opens in the default browser.
    event.preventDefault();
    const url = event.currentTarget.getAttribute('data-url');
    try {
        await callHost('plugin:shell|open', { path: url });
    } catch (error) {
        console.error('링크 열기 실패:', error);
    }
}

// The page is the whole app: a web view's own menu (Back, Reload, Save Image As)
// and its reload and history keys would act on the page and lose the chosen file
// and the results. Every other key, typing and Tab among them, works as usual.
function isNavigationKey(event) {
    const key = event.key;
    if (key === 'F5' || key === 'BrowserRefresh' || key === 'BrowserBack' || key === 'BrowserForward' || key === 'BrowserHome') {
        return true;
    }
    if ((event.ctrlKey || event.metaKey) && (key === 'r' || key === 'R')) {
        return true;
    }
    return event.altKey && (key === 'ArrowLeft' || key === 'ArrowRight' || key === 'Home');
}

function handleNavigationKey(event) {
    if (isNavigationKey(event)) {
        event.preventDefault();
    }
}

// The back and forward buttons of a mouse.
function handleHistoryButton(event) {
    if (event.button === 3 || event.button === 4) {
        event.preventDefault();
    }
}

keepAspectBox.checked = localStorage.getItem(KEEP_ASPECT_STORAGE_KEY) === 'true';

selectBtn.addEventListener('click', handleSelectClick);
convertBtn.addEventListener('click', handleConvertClick);
downloadBtn.addEventListener('click', handleDownloadClick);
document.querySelectorAll('.lang-btn').forEach((button) => {
    button.addEventListener('click', () => switchLanguage(button.getAttribute('data-lang')));
});
document.querySelectorAll('.external-link').forEach((link) => {
    link.addEventListener('click', handleExternalLinkClick);
});
saveElsewhereBtn.addEventListener('click', handleSaveElsewhereClick);
keepAspectBox.addEventListener('change', handleKeepAspectChange);
document.addEventListener('contextmenu', (event) => event.preventDefault());
window.addEventListener('keydown', handleNavigationKey, true);
window.addEventListener('mousedown', handleHistoryButton, true);
window.addEventListener('mouseup', handleHistoryButton, true);

console.log('스크립트 로드됨');
console.log('window.__VELLUMET__:', hostInterface);

if (invoke) {
    console.log(HOST_NAME + ' API 준비 완료');
    updateUILanguage();
    loadVersion();
} else {
    console.error(HOST_NAME + ' API를 사용할 수 없습니다');
    setStatus('fixed', () => HOST_NAME + ' API를 초기화할 수 없습니다', 'error');
}
