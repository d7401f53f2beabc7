// The design's fixed tables, written out once for the page tests: the
// translation table and the style sheet's rules, each in its own order.

// [key, en, ja, ko]
const TRANSLATION_ROWS = [
  ["title", "Vellumet", "Vellumet", "Vellumet"],
  ["description1", "Convert image files to Windows icon files (.ico).", "画像ファイルをWindowsアイコンファイル(.ico)に変換します。", "이미지 파일을 Windows 아이콘 파일(.ico)로 변환합니다."],
  ["description2", "Includes 256x256, 128x128, 64x64, 48x48, 32x32, 16x16 sizes.", "256x256, 128x128, 64x64, 48x48, 32x32, 16x16のサイズが含まれます。", "256x256, 128x128, 64x64, 48x48, 32x32, 16x16 크기가 포함됩니다."],
  ["selectFile", "📁 Select Image File", "📁 画像ファイルを選択", "📁 이미지 파일 선택"],
  ["selectHint", "PNG, JPG, JPEG, BMP, GIF", "PNG, JPG, JPEG, BMP, GIF", "PNG, JPG, JPEG, BMP, GIF"],
  ["selectedFile", "Selected File:", "選択されたファイル:", "선택된 파일:"],
  ["fileSize", "File Size:", "ファイルサイズ:", "파일 크기:"],
  ["convertBtn", "🔄 Convert to ICO", "🔄 ICOに変換", "🔄 ICO로 변환"],
  ["downloadBtn", "💾 Download ICO File", "💾 ICOファイルをダウンロード", "💾 ICO 파일 다운로드"],
  ["previewTitle", "Preview (Generated Icon Sizes)", "プレビュー（生成されたアイコンサイズ）", "미리보기 (생성된 아이콘 크기)"],
  ["conversionComplete", "✅ Conversion Complete!", "✅ 変換完了！", "✅ 변환 완료!"],
  ["generatedSizes", "Generated sizes:", "生成されたサイズ:", "생성된 크기:"],
  ["errorTitle", "Error", "エラー", "오류"],
  ["errorFileLoad", "Failed to load file. Please select an image file.", "ファイルの読み込みに失敗しました。画像ファイルを選択してください。", "파일을 불러오는데 실패했습니다. 이미지 파일을 선택해주세요."],
  ["errorConversion", "Conversion failed:", "変換に失敗しました:", "변환 실패:"],
  ["errorDownload", "Download failed:", "ダウンロードに失敗しました:", "다운로드 실패:"],
  ["successDownload", "File saved successfully!", "ファイルが正常に保存されました！", "파일이 성공적으로 저장되었습니다!"],
  ["version", "Version", "バージョン", "버전"],
];

export const LANGUAGES = ['en', 'ja', 'ko'];
export const TRANSLATION_KEYS = TRANSLATION_ROWS.map(([key]) => key);
export const TRANSLATIONS = Object.fromEntries(LANGUAGES.map((lang, i) =>
  [lang, Object.fromEntries(TRANSLATION_ROWS.map((row) => [row[0], row[i + 1]]))]));

// The twelve data-i18n keys in document order.
export const KEYED_ELEMENTS = ['title', 'version', 'description1', 'description2', 'selectFile', 'selectHint',
  'selectedFile', 'fileSize', 'convertBtn', 'downloadBtn', 'conversionComplete', 'generatedSizes'];

// [selector, declarations], in the order of the sheet.
export const STYLE_RULES = [
  ['*', 'margin: 0; padding: 0; box-sizing: border-box'],
  ['body', 'font-family: -apple-system, BlinkMacSystemFont, \'Segoe UI\', \'Malgun Gothic\', \'Apple SD Gothic Neo\', sans-serif; background: linear-gradient(135deg, #667eea 0%, #764ba2 100%); min-height: 100vh; display: flex; align-items: center; justify-content: center; padding: 15px'],
  ['.container', 'background: white; border-radius: 16px; padding: 25px; max-width: 600px; width: 100%; box-shadow: 0 20px 60px rgba(0, 0, 0, 0.3)'],
  ['header', 'display: flex; justify-content: space-between; align-items: center; margin-bottom: 12px'],
  ['.header-left', 'display: flex; align-items: center; gap: 12px'],
  ['h1', 'color: #333; font-size: 22px; margin: 0'],
  ['.version', 'background: #e0e7ff; color: #667eea; padding: 4px 12px; border-radius: 12px; font-size: 13px; font-weight: 600; white-space: nowrap'],
  ['.language-selector', 'display: flex; gap: 5px; background: #f1f5f9; padding: 4px; border-radius: 10px'],
  ['.lang-btn', 'background: transparent; border: none; color: #64748b; padding: 6px 12px; border-radius: 6px; font-size: 13px; font-weight: 600; cursor: pointer; transition: all 0.2s'],
  ['.lang-btn:hover', 'background: #e2e8f0; color: #475569'],
  ['.lang-btn.active', 'background: #667eea; color: white; box-shadow: 0 2px 4px rgba(102, 126, 234, 0.3)'],
  ['.description', 'background: #f8f9ff; padding: 10px; border-radius: 8px; margin-bottom: 15px; border-left: 4px solid #667eea'],
  ['.description p', 'color: #666; margin: 3px 0; font-size: 12px'],
  ['.select-file-area', 'display: flex; align-items: center; gap: 12px; padding: 15px; background: #f8fafc; border-radius: 10px; margin-bottom: 15px'],
  ['.btn-select', 'background: #667eea; color: white; padding: 12px 24px; border: none; border-radius: 10px; font-size: 16px; font-weight: 600; cursor: pointer; transition: all 0.3s'],
  ['.btn-select:hover', 'background: #5568d3; transform: translateY(-2px); box-shadow: 0 4px 12px rgba(102, 126, 234, 0.4)'],
  ['.file-hint', 'color: #94a3b8; font-size: 13px'],
  ['.btn', 'padding: 12px 24px; border: none; border-radius: 10px; font-size: 16px; font-weight: 600; cursor: pointer; transition: all 0.3s'],
  ['.btn:disabled', 'opacity: 0.5; cursor: not-allowed'],
  ['.btn-convert', 'background: #10b981; color: white; width: 100%'],
  ['.btn-convert:hover:not(:disabled)', 'background: #059669; transform: translateY(-2px)'],
  ['.btn-download', 'background: #3b82f6; color: white; width: 100%; margin-top: 10px'],
  ['.btn-download:hover:not(:disabled)', 'background: #2563eb; transform: translateY(-2px)'],
  ['.file-info', 'background: #f0fdf4; padding: 15px; border-radius: 10px; margin-bottom: 15px; border-left: 4px solid #10b981; font-size: 14px'],
  ['.file-info strong', 'color: #059669'],
  ['.preview', 'margin-top: 12px; text-align: center'],
  ['.preview img', 'max-width: 150px; max-height: 150px; border-radius: 8px; box-shadow: 0 4px 12px rgba(0, 0, 0, 0.1)'],
  ['.actions', 'margin-bottom: 15px'],
  ['.status', 'padding: 12px; border-radius: 10px; margin-bottom: 15px; font-size: 13px; display: none'],
  ['.status.success', 'background: #f0fdf4; color: #059669; border-left: 4px solid #10b981; display: block'],
  ['.status.error', 'background: #fef2f2; color: #dc2626; border-left: 4px solid #ef4444; display: block'],
  ['.preview-container', 'background: #f8fafc; padding: 15px; border-radius: 10px'],
  ['.preview-container h3', 'color: #059669; margin-bottom: 15px; font-size: 18px'],
  ['.icon-previews', 'display: flex; flex-wrap: wrap; gap: 15px; justify-content: center'],
  ['.icon-preview', 'background: white; padding: 15px; border-radius: 10px; text-align: center; box-shadow: 0 2px 8px rgba(0, 0, 0, 0.1); min-width: 100px; display: flex; flex-direction: column; align-items: center; justify-content: center'],
  ['.icon-preview img', 'display: block; margin: 0 auto 10px; image-rendering: pixelated; border: 1px solid #e5e7eb; border-radius: 4px; padding: 5px'],
  ['.icon-preview p', 'color: #64748b; font-size: 12px; font-weight: 600; margin: 0'],
  ['.footer', 'margin-top: 20px; padding-top: 15px; border-top: 1px solid #e5e7eb; text-align: center'],
  ['.footer p', 'color: #94a3b8; font-size: 11px; margin: 0; line-height: 1.6'],
  ['.footer .separator', 'margin: 0 8px; color: #cbd5e1'],
  ['.footer .license', 'color: #10b981; font-weight: 600'],
  ['.footer a', 'color: #667eea; text-decoration: none; font-weight: 600; transition: color 0.2s'],
  ['.footer a:hover', 'color: #5568d3; text-decoration: underline'],
];
