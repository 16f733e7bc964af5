/** The chat's suggestions: the button's label and the question it sends. */
export const CHAT_SUGGESTIONS: { label: string; prompt: string }[] = [
  { label: '最近の会議を探す', prompt: '最近の会議セッションを教えてください' },
  { label: 'TODOを整理', prompt: '未完了のTODOリストを優先度が高い順に5つ教えてください' },
  { label: '決定事項を抽出', prompt: '直近の会議での決定事項をまとめてください' },
  { label: '最新ニュースを教えて', prompt: '今日の主要ニュースを教えてください' },
  {
    label: '発言をFact Check',
    prompt: '直近のセッションで出た主張や数字をFact Checkしてください。根拠が不十分なものや最新情報の確認が必要なものを教えてください。',
  },
];
