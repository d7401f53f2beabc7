// Page texts in English, Japanese and Korean, and the functions that read,
// switch and apply the page language. The choice lives in local storage under
// "language"; English is the default and the fallback for every text.
// A few texts name values inside a sentence ("{format}"), since the three
// languages place them differently; every language of a key names the same ones.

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
        version: 'Version',
        converting: 'Converting…',
        keepAspect: 'Keep proportions',
        allImages: 'All supported images',
        saveElsewhere: 'Save the icon elsewhere…',
        iconFileLabel: 'Icon file:',
        folderLabel: 'Folder:',
        savedToLabel: 'Saved to:',
        enlarged: 'Enlarged 4×',
        previewFailed: 'No preview: the picture may be damaged, or in a format that only the converter reads. You can still convert it.',
        stepLoad: 'Could not read the picture:',
        stepCreate: 'Could not create the icon file:',
        stepHeader: 'Could not write the icon header:',
        stepEncode: 'Could not encode the PNG images:',
        stepEntry: 'Could not write the icon directory:',
        stepData: 'Could not write the image data:',
        stepCopy: 'Could not copy the file:',
        memoryLimit: 'memory limit exceeded',
        causeNotWritable: 'This folder does not allow writing (no permission, or read-only).',
        causeFolderMissing: 'The destination folder does not exist.',
        causeTooLarge: 'The picture is too large to convert.',
        causeTooLargeSize: 'The picture is too large to convert ({width} x {height} pixels).',
        causeFormatMismatch: 'This file is in {format} format, though its name ends in {extension}.'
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
        version: 'バージョン',
        converting: '変換中…',
        keepAspect: '縦横比を保持',
        allImages: 'すべての対応画像',
        saveElsewhere: 'アイコンを別の場所に保存…',
        iconFileLabel: 'アイコンファイル:',
        folderLabel: 'フォルダー:',
        savedToLabel: '保存先:',
        enlarged: '4倍に拡大',
        previewFailed: 'プレビューを表示できません。画像が壊れているか、変換でのみ読み込める形式の可能性があります。変換はそのまま行えます。',
        stepLoad: '画像を読み込めませんでした:',
        stepCreate: 'アイコンファイルを作成できませんでした:',
        stepHeader: 'アイコンのヘッダーを書き込めませんでした:',
        stepEncode: 'PNG画像をエンコードできませんでした:',
        stepEntry: 'アイコンのディレクトリ情報を書き込めませんでした:',
        stepData: '画像データを書き込めませんでした:',
        stepCopy: 'ファイルをコピーできませんでした:',
        memoryLimit: 'メモリの上限を超えました',
        causeNotWritable: 'このフォルダーには書き込めません（権限がないか、読み取り専用です）。',
        causeFolderMissing: '保存先のフォルダーが存在しません。',
        causeTooLarge: '画像が大きすぎるため変換できません。',
        causeTooLargeSize: '画像が大きすぎるため変換できません（{width} x {height} ピクセル）。',
        causeFormatMismatch: 'このファイルの中身は{format}形式ですが、名前の末尾は{extension}です。'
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
        version: '버전',
        converting: '변환 중…',
        keepAspect: '가로세로 비율 유지',
        allImages: '지원되는 모든 이미지',
        saveElsewhere: '아이콘을 다른 위치에 저장…',
        iconFileLabel: '아이콘 파일:',
        folderLabel: '폴더:',
        savedToLabel: '저장 위치:',
        enlarged: '4배 확대',
        previewFailed: '미리보기를 표시할 수 없습니다. 이미지가 손상되었거나 변환기에서만 읽을 수 있는 형식일 수 있습니다. 변환은 그대로 진행할 수 있습니다.',
        stepLoad: '이미지를 읽지 못했습니다:',
        stepCreate: '아이콘 파일을 만들지 못했습니다:',
        stepHeader: '아이콘 헤더를 쓰지 못했습니다:',
        stepEncode: 'PNG 이미지를 인코딩하지 못했습니다:',
        stepEntry: '아이콘 디렉터리 항목을 쓰지 못했습니다:',
        stepData: '이미지 데이터를 쓰지 못했습니다:',
        stepCopy: '파일을 복사하지 못했습니다:',
        memoryLimit: '메모리 한도를 초과했습니다',
        causeNotWritable: '이 폴더에는 쓸 수 없습니다(권한이 없거나 읽기 전용입니다).',
        causeFolderMissing: '저장할 폴더가 없습니다.',
        causeTooLarge: '이미지가 너무 커서 변환할 수 없습니다.',
        causeTooLargeSize: '이미지가 너무 커서 변환할 수 없습니다({width} x {height} 픽셀).',
        causeFormatMismatch: '이 파일은 실제로 {format} 형식이지만 확장자는 {extension}입니다.'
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

// t(key) with each "{name}" replaced by the text of values[name]; a name that
// values lacks stays as it is. The values are plain text, never markup.
function formatText(key, values) {
    return t(key).replace(/\{(\w+)\}/g, (whole, name) => (hasOwn(values, name) ? String(values[name]) : whole));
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
