// Page controller: drives the whole flow through the host's page interface.
// Loads after i18n.js and calls its functions (t, setCurrentLanguage,
// updateUILanguage) directly. Console messages are Korean in every page language.

// Must equal the host's local-file address prefix, or no preview can load.
const LOCAL_FILE_PREFIX = 'vellumet-file://localhost/';
const HOST_NAME = 'Vellumet';
const FALLBACK_VERSION = 'v1.0.0';
const ICON_SIZES = [256, 128, 64, 48, 32, 16];

const OPEN_DIALOG_OPTIONS = {
    multiple: false,
    filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'bmp', 'gif'] }]
};
const SAVE_DIALOG_OPTIONS = {
    defaultPath: 'icon.ico',
    filters: [{ name: 'Icon', extensions: ['ico'] }]
};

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

const selectBtn = document.getElementById('selectBtn');
const convertBtn = document.getElementById('convertBtn');
const downloadBtn = document.getElementById('downloadBtn');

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

// Each segment of the path is percent-encoded, so that "#", "?", "%" and blanks
// stay part of the file's name instead of ending or rewriting the address; the
// host decodes the path once. A drive's colon is kept as it is.
function previewUrlOf(filePath) {
    const segments = filePath.replace(/\\/g, '/').split('/');
    return LOCAL_FILE_PREFIX + segments.map((segment, index) =>
        (index === 0 && /^[A-Za-z]:$/.test(segment)) ? segment : encodeURIComponent(segment)).join('/');
}

// The window is short: a result further down the page would go unseen. Scrolling
// the page moves nothing in it and changes no text or state.
function revealStatus() {
    document.getElementById('status').scrollIntoView({ block: 'nearest' });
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

function switchLanguage(lang) {
    if (!setCurrentLanguage(lang)) {
        return;
    }
    updateUILanguage();
    if (selectedFile !== null) {
        showStatus(t('selectedFile') + ' ' + fileNameOf(selectedFile), 'success');
    }
    console.log('언어 변경:', lang);
}

function handleFileSelect(filePath) {
    console.log('파일 처리 시작:', filePath);
    selectedFile = filePath;
    selectionCount += 1;
    const fileName = fileNameOf(filePath);
    document.getElementById('fileName').textContent = fileName;
    document.getElementById('fileSize').textContent = '-';
    document.getElementById('fileInfo').style.display = 'block';
    convertBtn.disabled = false;
    document.getElementById('previewContainer').style.display = 'none';
    convertedIconPath = null;

    try {
        // Built with DOM calls, never as markup: the path is data, and a file
        // name holding quotes or angle brackets must not become page code. The
        // error handler is fixed text plus a translation, quoted as a JS string.
        const url = previewUrlOf(filePath);
        const img = document.createElement('img');
        img.setAttribute('onerror',
            'console.error(' + JSON.stringify(t('errorFileLoad')) + '); this.style.display=\'none\';');
        img.alt = 'Preview';
        img.src = url;
        const preview = document.getElementById('preview');
        preview.textContent = '';
        preview.appendChild(img);
        console.log('미리보기 URL:', url);
    } catch (error) {
        console.error('미리보기 생성 실패:', error);
    }

    showStatus(t('selectedFile') + ' ' + fileName, 'success');
}

function showIconPreviews() {
    const container = document.getElementById('iconPreviews');
    container.textContent = '';
    const url = previewUrlOf(convertedIconPath);
    for (const size of ICON_SIZES) {
        const label = size + 'x' + size;
        const item = document.createElement('div');
        item.className = 'icon-preview';
        const img = document.createElement('img');
        img.src = url;
        img.setAttribute('width', String(size));
        img.setAttribute('height', String(size));
        img.alt = label;
        img.setAttribute('style', 'image-rendering: pixelated;');
        const caption = document.createElement('p');
        caption.textContent = label;
        item.appendChild(img);
        item.appendChild(caption);
        container.appendChild(item);
    }
    document.getElementById('previewContainer').style.display = 'block';
}

async function handleSelectClick() {
    console.log('파일 선택 버튼 클릭됨');
    console.log('plugin:dialog|open 호출 중...');
    try {
        const selected = await callHost('plugin:dialog|open', { options: OPEN_DIALOG_OPTIONS });
        console.log('선택된 파일:', selected);
        // null means the user cancelled: the earlier choice stays as it was.
        if (typeof selected === 'string' && selected !== '') {
            handleFileSelect(selected);
        }
    } catch (error) {
        showStatus('파일 선택 실패: ' + error, 'error');
        console.error('파일 선택 에러:', error);
        revealStatus();
    }
}

async function handleConvertClick() {
    if (selectedFile === null) {
        return;
    }
    const inputPath = selectedFile;
    const selection = selectionCount;
    showStatus(t('convertBtn') + '...', 'success');
    convertBtn.disabled = true;
    console.log('변환 시작:', inputPath);
    try {
        const result = await callHost('convert_image', { inputPath: inputPath });
        console.log('변환 결과:', result);
        if (selection !== selectionCount) {
            return;
        }
        if (result.success) {
            convertedIconPath = result.output_path;
            showStatus(t('conversionComplete'), 'success');
            downloadBtn.style.display = 'block';
            downloadBtn.disabled = false;
            showIconPreviews();
            revealResult();
            // The keyboard focus leaves the convert button, which has just been disabled.
            downloadBtn.focus({ preventScroll: true });
        } else {
            showStatus(t('errorConversion') + ' ' + result.message, 'error');
            convertBtn.disabled = false;
            revealStatus();
        }
    } catch (error) {
        console.error('변환 에러:', error);
        if (selection !== selectionCount) {
            return;
        }
        showStatus(t('errorConversion') + ' ' + error, 'error');
        convertBtn.disabled = false;
        revealStatus();
    }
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
                showStatus(t('successDownload'), 'success');
            } else {
                showStatus(t('errorDownload') + ' ' + result.message, 'error');
            }
            revealStatus();
        }
    } catch (error) {
        showStatus(t('errorDownload') + ' ' + error, 'error');
        console.error('저장 에러:', error);
        revealStatus();
    }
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

selectBtn.addEventListener('click', handleSelectClick);
convertBtn.addEventListener('click', handleConvertClick);
downloadBtn.addEventListener('click', handleDownloadClick);
document.querySelectorAll('.lang-btn').forEach((button) => {
    button.addEventListener('click', () => switchLanguage(button.getAttribute('data-lang')));
});
document.querySelectorAll('.external-link').forEach((link) => {
    link.addEventListener('click', handleExternalLinkClick);
});

console.log('스크립트 로드됨');
console.log('window.__VELLUMET__:', hostInterface);

if (invoke) {
    console.log(HOST_NAME + ' API 준비 완료');
    updateUILanguage();
    loadVersion();
} else {
    console.error(HOST_NAME + ' API를 사용할 수 없습니다');
    showStatus(HOST_NAME + ' API를 초기화할 수 없습니다', 'error');
}
