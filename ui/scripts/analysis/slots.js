// Calls into the analysis screens from modules that run before their owners, or that node loads
// without them: each is provided by its owner as it loads, and answers undefined until then.
import { slot } from '../events.js';

// The concept editor (concepts.js): its state, its edits, its cards and its views.
export const _editorStateLive = slot('_editorStateLive');
export const _editorEdit = slot('_editorEdit');
export const _getEditorState = slot('_getEditorState');
export const _getHeroQuoteByIdentity = slot('_getHeroQuoteByIdentity');
export const buildMergedCards = slot('buildMergedCards');
export const renderMergedCards = slot('renderMergedCards');
export const renderProjectAnalysis = slot('renderProjectAnalysis');
export const _redrawAnalysis = slot('_redrawAnalysis');
export const invalidateExport = slot('invalidateExport');
export const updateAnalysisButtons = slot('updateAnalysisButtons');
export const updateAnalysisButton = slot('updateAnalysisButton');
export const paintRetranscribeButtons = slot('paintRetranscribeButtons');
export const brollConceptCards = slot('brollConceptCards');
export const _orderedSubjectIdsForCard = slot('_orderedSubjectIdsForCard');
export const _heroShowsBite = slot('_heroShowsBite');
export const _getBiteSortedUids = slot('_getBiteSortedUids');
export const toggleHeroProduct = slot('toggleHeroProduct', { required: true });
export const _themeSummaryFor = slot('_themeSummaryFor');
export const _pinnableTypes = slot('_pinnableTypes');
export const _getPinnedThemes = slot('_getPinnedThemes');
export const setPinnedThemes = slot('setPinnedThemes');
export const filterAnalysisSubject = slot('filterAnalysisSubject');
export const _getAnalysisView = slot('_getAnalysisView');
export const _getAnalysisSubjectFilter = slot('_getAnalysisSubjectFilter');

// The theme picker (picker.js), review mode (review.js), the coverage map (coverage.js) and the
// analysis run (analysis-run.js).
export const pickerArmForRun = slot('pickerArmForRun');
export const pickerMaybeShow = slot('pickerMaybeShow');
export const pickerIsActive = slot('pickerIsActive');
export const pickerChips = slot('pickerChips');
export const _pickerMergeAnchors = slot('_pickerMergeAnchors');
export const _pickerClose = slot('_pickerClose');
export const reviewStart = slot('reviewStart');
export const reviewExit = slot('reviewExit');
export const reviewResync = slot('reviewResync');
export const reviewIsActive = slot('reviewIsActive');
// Review's rules without the page, filled in by review.js.
export const TobrelReview = {};
export const renderCoverageMap = slot('renderCoverageMap');
export const runAnalysisForAll = slot('runAnalysisForAll');

// The brief, the launch card and the inputs view (brief.js).
export const renderBriefPanel = slot('renderBriefPanel');
export const renderLaunchState = slot('renderLaunchState');
export const startAnalysisProgress = slot('startAnalysisProgress');
export const completeSetupProgress = slot('completeSetupProgress');
export const failSetupProgress = slot('failSetupProgress');
export const updateInputsRerunButton = slot('updateInputsRerunButton');
export const updateLaunchRunButton = slot('updateLaunchRunButton');
export const updateLaunchWaiting = slot('updateLaunchWaiting');
export const updateAnalysisStaleLine = slot('updateAnalysisStaleLine');
export const analysisInputsIsOpen = slot('analysisInputsIsOpen');
export const addAnchorsFromPicks = slot('addAnchorsFromPicks');
export const _getAnchorsFromPicks = slot('_getAnchorsFromPicks');
export const saveBriefQuestions = slot('saveBriefQuestions');
export const _analysisSurfaceState = slot('_analysisSurfaceState');
export const _analysisInputsHost = slot('_analysisInputsHost');

// The by-script view and its script report (by-script.js).
export const _analysisFacesPresent = slot('_analysisFacesPresent');
export const _analysisViewForProject = slot('_analysisViewForProject');
export const applyScriptedViewToggle = slot('applyScriptedViewToggle');
export const renderAnalysisScriptList = slot('renderAnalysisScriptList');
export const renderByScriptView = slot('renderByScriptView');
export const renderTakeInspector = slot('renderTakeInspector');
export const selectReportLine = slot('selectReportLine');
export const refreshScriptReport = slot('refreshScriptReport');
export const refreshScriptReportForGroup = slot('refreshScriptReportForGroup');
export const _resetByScriptSession = slot('_resetByScriptSession');
export const _paintListeningBand = slot('_paintListeningBand');
export const _documentReadTotal = slot('_documentReadTotal');
export const _documentScriptRows = slot('_documentScriptRows');

// Speaker detection (interviewer.js).
export const runInterviewerDetection = slot('runInterviewerDetection');
export const recheckSpeakers = slot('recheckSpeakers');
export const _detectionInFlightIds = slot('_detectionInFlightIds', { fallback: () => [] });

// The pause pass (silence-pass.js), filled in as it loads.
export const SilencePass = {};
// One decision on a pause or a region (pause-decisions.js), which review mode makes.
export const decideRegion = slot('decideRegion');

// The analysis player's chips and its play call (player.js), the hero audition (hero-audition.js).
export const playerChipHtml = slot('playerChipHtml');
export const playerLineChipHtml = slot('playerLineChipHtml');
export const playerPlay = slot('playerPlay');
export const playerState = slot('playerState');
export const _playerPlayOnClickEnabled = slot('_playerPlayOnClickEnabled');
export const heroAudition = slot('heroAudition');
export const _setAuditionEndedHook = slot('_setAuditionEndedHook');

// The analysis views and inspector tabs (concepts.js), the doors of the results (picker.js,
// brief.js), the surface as a whole (brief.js) and review's session (review.js): also what the
// fixed controls and the frame call.
export const switchAnalysisView = slot('switchAnalysisView');
export const switchInspectorTab = slot('switchInspectorTab');
export const pickerReopen = slot('pickerReopen');
export const openAnalysisInputs = slot('openAnalysisInputs');
export const runAnalysisFromSetup = slot('runAnalysisFromSetup');
export const renderAnalysisSurface = slot('renderAnalysisSurface');
export const _reviewSession = slot('_reviewSession');
