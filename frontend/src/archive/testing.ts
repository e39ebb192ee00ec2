// Test helpers of the archive views: the archive notice over a real status line, with every text shown.
import { NoticeController } from '../notice/notices';
import { ArchiveNotice } from './openFailure';

export function recordedArchiveNotice() {
  const line = new NoticeController();
  const shown: string[] = [];
  const notice = new ArchiveNotice({
    show: (text) => (shown.push(text), line.show(text)),
    withdraw: line.withdraw,
  });
  return { notice, shown, current: line.get };
}
