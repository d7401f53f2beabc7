// Page texts in English, Japanese and Korean, and the four functions that read,
// switch and apply the page language. The choice lives in local storage under
// "language"; English is the default and the fallback for every text.

const translations = {
    en: {
        title: 'Vellumet',
        description1: 'Convert image files to Windows icon files (.ico).',
        description2: 'Includes 256x256, 128x128, 64x64, 48x48, 32x32, 16x16 sizes.',
        selectFile: '📁 Select Image File',
        selectHint: 'PNG, JPG, JPEG, BMP, GIF',
        selectedFile: 'Selected File:',
        fileSize: 'File Size:',
        convertBtn: '🔄 Convert to ICO',
        downloadBtn: '💾 Download ICO File',
        previewTitle: 'Preview (Generated Icon Sizes)',
        conversionComplete: '✅ Conversion Complete!',
        generatedSizes: 'Generated sizes:',
        errorTitle: 'Error',
        errorFileLoad: 'Failed to load file. Please select an image file.',
        errorConversion: 'Conversion failed:',
        errorDownload: 'Download failed:',
        successDownload: 'File saved successfully!',
        version: 'Version'
    },
    ja: {
        title: 'Vellumet',
        description1: '画像ファイルをWindowsアイコンファイル(.ico)に変換します。',
        description2: '256x256, 128x128, 64x64, 48x48, 32x32, 16x16のサイズが含まれます。',
        selectFile: '📁 画像ファイルを選択',
        selectHint: 'PNG, JPG, JPEG, BMP, GIF',
        selectedFile: '選択されたファイル:',
        fileSize: 'ファイルサイズ:',
        convertBtn: '🔄 ICOに変換',
        downloadBtn: '💾 ICOファイルをダウンロード',
        previewTitle: 'プレビュー（生成されたアイコンサイズ）',
        conversionComplete: '✅ 変換完了！',
        generatedSizes: '生成されたサイズ:',
        errorTitle: 'エラー',
        errorFileLoad: 'ファイルの読み込みに失敗しました。画像ファイルを選択してください。',
        errorConversion: '変換に失敗しました:',
        errorDownload: 'ダウンロードに失敗しました:',
        successDownload: 'ファイルが正常に保存されました！',
        version: 'バージョン'
    },
    ko: {
        title: 'Vellumet',
        description1: '이미지 파일을 Windows 아이콘 파일(.ico)로 변환합니다.',
        description2: '256x256, 128x128, 64x64, 48x48, 32x32, 16x16 크기가 포함됩니다.',
        selectFile: '📁 이미지 파일 선택',
        selectHint: 'PNG, JPG, JPEG, BMP, GIF',
        selectedFile: '선택된 파일:',
        fileSize: '파일 크기:',
        convertBtn: '🔄 ICO로 변환',
        downloadBtn: '💾 ICO 파일 다운로드',
        previewTitle: '미리보기 (생성된 아이콘 크기)',
        conversionComplete: '✅ 변환 완료!',
        generatedSizes: '생성된 크기:',
        errorTitle: '오류',
        errorFileLoad: '파일을 불러오는데 실패했습니다. 이미지 파일을 선택해주세요.',
        errorConversion: '변환 실패:',
        errorDownload: '다운로드 실패:',
        successDownload: '파일이 성공적으로 저장되었습니다!',
        version: '버전'
    }
};

const LANGUAGE_STORAGE_KEY = 'language';
const DEFAULT_LANGUAGE = 'en';

// Own keys only: a stored code or a key such as "constructor" must not reach
// Object.prototype through the table.
function hasOwn(table, name) {
    return Object.prototype.hasOwnProperty.call(table, name);
}

// The text of key in lang, or the English text when lang or its text is
// missing or empty; null when English has none either.
function lookupText(lang, key) {
    if (hasOwn(translations, lang)) {
        const table = translations[lang];
        if (hasOwn(table, key) && table[key]) {
            return table[key];
        }
    }
    const fallback = translations[DEFAULT_LANGUAGE];
    if (hasOwn(fallback, key) && fallback[key]) {
        return fallback[key];
    }
    return null;
}

// Read anew on every call, never cached; the stored value is not checked
// against the table.
function getCurrentLanguage() {
    return localStorage.getItem(LANGUAGE_STORAGE_KEY) || DEFAULT_LANGUAGE;
}

function setCurrentLanguage(lang) {
    if (typeof lang !== 'string' || !hasOwn(translations, lang)) {
        return false;
    }
    localStorage.setItem(LANGUAGE_STORAGE_KEY, lang);
    return true;
}

function t(key) {
    const text = lookupText(getCurrentLanguage(), key);
    return text === null ? key : text;
}

// The translation pass: every keyed element gets its text in the current
// language (an element whose key no language has is left as it is), and the
// current language's button is marked active.
function updateUILanguage() {
    const lang = getCurrentLanguage();

    document.querySelectorAll('[data-i18n]').forEach((element) => {
        const text = lookupText(lang, element.getAttribute('data-i18n'));
        if (text === null) {
            return;
        }
        if (element.tagName === 'INPUT') {
            element.value = text;
        } else {
            element.textContent = text;
        }
    });

    document.querySelectorAll('.lang-btn').forEach((button) => {
        button.classList.toggle('active', button.getAttribute('data-lang') === lang);
    });
}
